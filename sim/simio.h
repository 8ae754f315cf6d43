// The simulator's I/O ports for the terminal's calibration and I/O test:
// a configuration source that brings its ports, decimal analog values, control
// lines on standard input and one line per I/O request on standard output.
#pragma once

#include "sim/Server.h"
#include "sim/simcore.h"

#include <cstdint>
#include <string>

namespace sim {

// The controller's classic float word (exponent byte, sign bit, 23 fraction
// bits; exponent -128 is zero) of a value, and back.
uint32_t ClassicFromDouble(double V);
double ClassicToDouble(uint32_t W);

// --cfg FILE: compiles the source, stores the image as "sys:default.cfg" and
// serves exactly the analog and digital ports it names.
bool ServeConfigSource(const std::string& File, Controller& Core, std::string& Error);

// The value word of a --port or "set" value: a decimal number with a point
// for an analog port becomes a classic float, anything else is a raw word.
bool PortWord(const std::string& Text, char Kind, uint32_t& Word);

// One line per I/O request on standard output ("io GetAI NAME", ...).
void LogIORequests(Controller& Core);

// Control lines on standard input, read on a thread of its own until the end
// of the input: "set NAME VALUE", "hwerror NAME CODE", "disconnect", "connect".
// Each answers "ok ..." or "error ..." on standard output.
void StartControlInput(Controller& Core, Server& Srv);
// One control line; the answer as it is printed.
std::string ControlLine(const std::string& Line, Controller& Core, Server& Srv);

} // namespace sim
