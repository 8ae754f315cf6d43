#pragma once
// A simulated controller serving on a loopback port of its own, for the rows
// that drive the main form against a controller.
#include <csignal>
#include <cstdint>

#include "sim/Server.h"
#include "sim/simcore.h"

struct LoopbackController {
    sim::Controller Core;
    sim::Server Srv{Core};
    uint16_t Port = 0;  // 0: none could be had
    LoopbackController()
    {
        std::signal(SIGPIPE, SIG_IGN);
        Port = Srv.StartTcp(0);
    }
};
