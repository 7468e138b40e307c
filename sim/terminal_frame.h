// Terminal frames as the simulated terminal builds and shows them, laid out by the library's own
// frame writer (protocol/frame.h): the simulator fills in the header, the protocol does the rest.
// Pure functions, the same on every platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quendal_sim {

// Builds one frame as a terminal sends it: the 23-byte header (code and kind as given, the
// numbers fixed) and the payload (cut to the 484 bytes a frame carries) in a whole frame.
std::vector<uint8_t> terminal_frame(const std::string& code, uint8_t kind,
                                    const std::vector<uint8_t>& payload);

// One line of hex and the decoded header of `frame`.
std::string describe_frame(const std::vector<uint8_t>& frame);

}  // namespace quendal_sim
