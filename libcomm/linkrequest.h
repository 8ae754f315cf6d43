// One request's sequence over the link's decisions: a fence first when one
// is needed, the send, the wait by its rule, the end. Written over an
// environment so that the engine runs it with the real clock and the
// receiver thread, and the tests with a simulated line and a virtual clock.
//
// Env provides:
//   double Now();                         seconds
//   double ReplyTimeout();                seconds (R)
//   template <class F> auto Locked(F f);  runs f(LinkCore&) with the core to itself
//   template <class P> bool WaitFor(double Until, P Pred);
//                                         until Pred(core) holds or Until
//                                         passes; returns Pred's last value
//   uint32_t SendFence(uint8_t Request);  sends an empty read-only request
#pragma once

#include "libcomm/frame.h"
#include "libcomm/libcomm.h"
#include "libcomm/linkcore.h"

#include <algorithm>
#include <cstdint>

namespace linkcore {

// How many reply time-outs a fence's wait may grow to while replies owed
// before it keep coming, and a long wait's reply may fall behind the line's
// pace beyond its budget.
constexpr int FenceLimit = 3;
constexpr int ArrivingLimit = 3;
// The pace a network link is held to, which has no line rate of its own:
// seconds a byte (100 bytes a second, below a 1200-baud line's).
constexpr double NetworkByteTime = 0.01;
// The most fences one request sends: the first, and more while what a
// fence's reply settled stays in doubt.
constexpr int MostFences = 4;
// The latest answer, in reply time-outs from its request's send or from the
// answer before it, that the link tells from a lost one: a fence that an
// error reply may have answered (LinkCore::MaybeAnsweredByError) waits this
// long for the answers still owed, beyond a fence's whole wait and another
// R. A request's fences take at most one R more in all.
constexpr int LateLimit = FenceLimit + 1;
constexpr int FencesLimit = LateLimit + 1;

// A send that failed: one that put nothing on the line (the link was
// closed) owes nothing; any other may have sent part of the request, whose
// reply then stays owed.
inline void GiveUpSend(LinkCore& C, uint32_t Rc)
{
    if (Rc == COMM_PORT_CLOSED)
        C.Unsent();
    else
        C.EndWait();
}

// When no byte of the reply to a request about to go out can be complete, on
// a line that keeps a speed of ByteTime seconds a byte (0: no bound): its
// bytes, at least a frame's fewest, must first reach the controller.
inline double EarliestReply(double Now, double ByteTime)
{
    return ByteTime > 0 ? Now + frame::Smallest * ByteTime * SpeedTolerance : 0;
}

// CommAbort was asked (an environment without aborts never is).
template <class Env>
bool AbortAsked(Env& E)
{
    if constexpr (requires { E.Aborted(); })
        return E.Aborted();
    else
        return false;
}

// Gets a fence answered when one is needed. COMM_OK: a request may go out.
// COMM_NO_REPLY: the fence got no answer within its wait (it stays owed).
// ByteTime: WaitRule's HeldTo.
template <class Env>
uint32_t BringInStep(Env& E, double ByteTime = 0)
{
    bool need = false;
    E.Locked([&](LinkCore& c) { need = c.FenceNeeded(); });
    if (!need)
        return COMM_OK;
    uint64_t seen = 0, at = 0;
    uint32_t ownAtSend = 0;  // the own bytes of a count open when the fence went out
    double fenceSent = 0;  // when the waiting fence went out
    double lastMoved = 0;  // when a reply owed ahead of it last settled something
    // Sends a fence; COMM_OK when it went out.
    auto fence = [&]() {
        uint8_t code = 0;
        E.Locked([&](LinkCore& c) {
            code = c.PickFence();
            at = c.Position();
            if (!c.CountOwnBytes(ownAtSend, true))
                ownAtSend = 0;
            c.Sent(frame::ReplyTo(code), true, EarliestReply(E.Now(), ByteTime), ByteTime);
            // Counted from here: its reply may come before the send returns.
            seen = c.Settlements();
        });
        fenceSent = E.Now();
        uint32_t rc = E.SendFence(code);
        if (rc != COMM_OK)
            E.Locked([&](LinkCore& c) { GiveUpSend(c, rc); });
        return rc;
    };
    if (uint32_t rc = fence())
        return rc;
    int fences = 1;
    double r = E.ReplyTimeout();
    double sent = E.Now();
    double until = sent + r;
    bool stretched = false;
    for (;;) {
        E.WaitFor(until, [&](LinkCore& c) {
            return c.Settled() || c.Result() == LinkCore::Outcome::NoReply ||
                   (c.OnlyDoubtOwed() && !c.MaybeAnsweredByError()) || c.Settlements() != seen;
        });
        if (AbortAsked(E)) {
            // The fence stays owed, as one unanswered in its wait.
            E.Locked([&](LinkCore& c) { c.EndWait(); });
            return COMM_WRITE_ERROR;
        }
        bool settled = false, failed = false, moved = false, doubt = false, maybe = false, tell = false;
        E.Locked([&](LinkCore& c) {
            settled = c.Settled();
            failed = c.Result() == LinkCore::Outcome::NoReply;
            moved = c.Settlements() != seen;
            maybe = c.MaybeAnsweredByError();
            doubt = c.OnlyDoubtOwed() && !maybe;
            tell = !settled && !failed && !doubt && c.AnotherFenceMayTell();
            seen = c.Settlements();
            if (settled || failed || doubt || tell)
                c.EndWait();
        });
        if (settled)
            return COMM_OK;
        if (failed)
            return COMM_NO_REPLY;
        double now = E.Now();
        if (moved)
            lastMoved = now;
        if (doubt || tell) {
            // The fence's reply was found out of step, perhaps inside a
            // payload: two answered in step, one after the other, settle
            // what is in doubt. Or an error reply went ahead of the fence
            // (below): a fence of a code the controller is not known to
            // refuse tells without a guess, as its own answer comes after
            // every answer owed before it, the one that error reply may have
            // been included. A controller that keeps answering so gets no
            // more fences from this request; the next one goes on.
            if (fences++ == MostFences)
                return COMM_NO_REPLY;
            if (uint32_t rc = fence())
                return rc;
            stretched = false;
            until = std::min(sent + FenceLimit * r, now + r);
            continue;
        }
        if (maybe) {
            // An error reply may have answered the fence, or been the late
            // answer of an older entry with the fence's own still to come.
            // Once every answer owed up to the fence must have come (a
            // controller that answers in order may start on the fence's
            // only after the last answer before it), the fence's was that
            // error reply; until then, a late answer settles the older
            // entries and the fence in turn. More fences would be answered
            // by error replies that tell no more: the controller refuses
            // every other fence code. Where the request's fences
            // cannot wait so long, it fails, and the fence stays owed.
            double answered = std::max(fenceSent, lastMoved) + LateLimit * r;
            until = std::min(answered, sent + FencesLimit * r);
            if (now < answered) {
                if (now < until)
                    continue;
                E.Locked([&](LinkCore& c) { c.EndWait(); });
                return COMM_NO_REPLY;
            }
            E.Locked([&](LinkCore& c) {
                // Out of step since, the stream may be inside a frame.
                if (c.InStep())
                    c.SettleAsAnswered();
                settled = c.Settled();
                c.EndWait();
            });
            return settled ? COMM_OK : COMM_NO_REPLY;
        }
        // Replies owed ahead of the fence's are coming: each gives it a
        // reply time-out more, within a bound.
        if (moved)
            until = std::min(sent + FenceLimit * r, now + r);
        // A count that began before the fence went out may hold its reply
        // until its bytes stop: the wait lasts until a silence after the
        // last byte can have been seen, within the same bound. One that
        // only messages kept going through the fence's wait is false (the
        // controller sends a frame in one run): trusted no more, it holds
        // nothing, and the fence's reply is found or still comes.
        bool open = false;
        if (now >= until && !stretched) {
            E.Locked([&](LinkCore& c) {
                open = c.CountOpenBefore(at);
                uint32_t own = 0;
                if (open && c.CountHoldsMessages() && c.CountOwnBytes(own, true) && own == ownAtSend)
                    c.CountShownFalse();
            });
            if (open) {
                stretched = true;
                until = std::min(sent + FenceLimit * r, now + r + 0.1);
            }
        }
        if (now >= until) {
            bool faster = false;
            E.Locked([&](LinkCore& c) {
                c.EndWait();
                faster = c.ShownFasterThanItsSpeed() && c.OnlyDoubtOwed();
            });
            if (faster && fences < MostFences && now < sent + FenceLimit * r) {
                // The fence's only reply came too early for the line's
                // speed: it was its reply, and the line is faster than its
                // speed. The next fences settle the doubt.
                ++fences;
                if (uint32_t rc = fence())
                    return rc;
                stretched = false;
                until = std::min(sent + FenceLimit * r, now + r);
                continue;
            }
            return COMM_NO_REPLY;
        }
    }
}

// How a request waits for its reply.
struct WaitRule {
    bool Long = false;     // the long wait with Budget; else the reply time-out
    uint32_t Budget = 0;   // ms
    double ByteTime = 0;   // seconds the line takes for a byte; 0: a network link
    bool KeepsSpeed = false;  // no byte comes faster: replies are held to ByteTime
    double HeldTo() const { return KeepsSpeed ? ByteTime : 0; }
};

// The whole exchange of one request whose reply has ReplyCode; Send puts
// it on the line and returns a result code. On COMM_OK *Reply holds the
// frame that answered it (its own code or an error reply; the caller
// checks which). Send may still change Rule's budget. Other results: the
// fence's, the send's, COMM_NO_REPLY, COMM_INVALID_REPLY.
template <class Env, class SendFn>
uint32_t Exchange(Env& E, uint8_t ReplyCode, SendFn Send, const WaitRule& Rule, CommData** Reply)
{
    *Reply = nullptr;
    if (uint32_t rc = BringInStep(E, Rule.HeldTo()))
        return rc;
    // Aborted: the request does not go out.
    if (AbortAsked(E))
        return COMM_WRITE_ERROR;
    E.Locked([&](LinkCore& c) { c.Sent(ReplyCode, false, EarliestReply(E.Now(), Rule.HeldTo()), Rule.HeldTo()); });
    uint32_t rc = Send();
    // The wait counts from the end of the send: a large request takes its
    // own time to go out, and the reply cannot come before.
    double start = E.Now();
    if (rc != COMM_OK) {
        E.Locked([&](LinkCore& c) { GiveUpSend(c, rc); });
        return rc;
    }
    auto ended = [](LinkCore& c) { return c.Result() != LinkCore::Outcome::None; };
    double r = E.ReplyTimeout();
    if (!Rule.Long) {
        E.WaitFor(start + r, ended);
    } else if (Rule.Budget > 0) {
        // Silence uses up the budget in steps of a second; a reply that
        // keeps arriving does not, for as long as it keeps the line's pace.
        // Only the reply's own bytes count: the controller sends a reply
        // frame in one run, so whole messages arriving inside a count show
        // that it is false (a damaged length, a controller that cut a frame
        // and went on sending), and a wait that only they keep going ends
        // as silence would end it, whatever the rate of the output. A false
        // count filled by other bytes ends once its bytes have fallen behind
        // the line's pace by the budget and 3 R, which a reply that the line
        // carries as fast as it can never does.
        uint32_t budget = Rule.Budget;
        double byteTime = Rule.ByteTime > 0 ? Rule.ByteTime : NetworkByteTime;
        double slack = Rule.Budget / 1000.0 + ArrivingLimit * r;
        uint32_t last = 0;
        auto behind = [&] { return start + slack + last * byteTime; };
        for (;;) {
            uint32_t step = std::min<uint32_t>(budget, 1000);
            double stepEnd = std::min(E.Now() + step / 1000.0, behind());
            if (E.WaitFor(stepEnd, ended))
                break;
            bool moving = false;
            E.Locked([&](LinkCore& c) {
                uint32_t own;
                if (c.ReplyOwnBytes(own) && own > last) {
                    moving = true;
                    last = own;
                }
            });
            if (E.Now() >= behind())
                break;
            if (!moving)
                budget -= std::min(budget, step);
            if (budget == 0)
                break;
        }
    }
    LinkCore::Outcome o = LinkCore::Outcome::None;
    E.Locked([&](LinkCore& c) {
        // A long wait without budget does not wait at all, even for a reply
        // that is already there.
        o = Rule.Long && Rule.Budget == 0 ? LinkCore::Outcome::None : c.Result();
        if (o == LinkCore::Outcome::Reply)
            *Reply = c.TakeReply();
        else
            // The wait ended while the reply's count is open: where messages
            // were whole inside it, they, not its own bytes, kept it going
            // (above), and what shows the count false to the wait ends the
            // link's trust in it too.
            c.CountShownFalse();
        c.EndWait();
    });
    switch (o) {
    case LinkCore::Outcome::Reply: return COMM_OK;
    case LinkCore::Outcome::Invalid: return COMM_INVALID_REPLY;
    default: return COMM_NO_REPLY;
    }
}

} // namespace linkcore
