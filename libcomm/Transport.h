// The byte carriers under the link: a serial port and a TCP connection
// behind one small interface. Each sends whole blocks, hands out what has
// arrived without waiting, and gives a descriptor that polls readable when
// bytes arrive, so the receiver sleeps until there is something to read on
// either kind of link. Everything that depends on the kind of link is here.
#pragma once

#include <cstdint>
#include <memory>

class Transport {
public:
    virtual ~Transport() = default;
    // Sends all Length bytes, reporting each piece that went out to Sent.
    // COMM_OK, or COMM_WRITE_ERROR when they did not all go out within the
    // transmit time-out (or the connection failed).
    virtual uint32_t Send(const uint8_t* Data, uint32_t Length, void (*Sent)(uint32_t)) = 0;
    // Up to Max bytes that have arrived, at once; 0 when none have. A
    // failure of the connection also gives 0 and makes Broken true.
    virtual uint32_t Receive(uint8_t* Dest, uint32_t Max) = 0;
    // The descriptor to poll for arriving bytes.
    virtual int WaitHandle() const = 0;
    virtual void SetTimeouts(double RX, double TX) = 0;
    // The line speed in baud; 0 on a network link.
    virtual uint32_t Baud() const = 0;
    // No byte comes faster than the speed: a UART's line, not a network, a
    // pseudo-terminal or a USB device that takes the speed as a mere setting.
    virtual bool KeepsItsSpeed() const { return false; }
    // A frame goes out (QuietMs > 0: the line must stay silent that long
    // should the process end amid it), or is out (0).
    virtual void FrameSending(int) {}
    bool Broken() const { return Failed; }

protected:
    bool Failed = false;
};

// Opens a serial port (8N1, DTR on); Result 0, 1 (no CTS: the port stays
// open) or 4 (cannot open). Null only with 4.
std::unique_ptr<Transport> OpenSerialTransport(const char* Device, uint32_t Baud, double RX, double TX,
                                               uint32_t& Result);
// Connects to Host:Port within the transmit time-out; Result 0, 1, 13 or 14.
// Null unless 0.
std::unique_ptr<Transport> OpenTcpTransport(const char* Host, uint16_t Port, double TX, uint32_t& Result);

// Test seam: while On, a pseudo-terminal counts as a line that keeps its
// speed, as a UART's does, so that a test's peer that writes each byte at
// the line's pace can hold the link to that speed. Nothing in the tools
// sets it.
void TreatPseudoTerminalsAsUarts(bool On);
