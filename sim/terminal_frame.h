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

// `frame` as a trace may show it: when it carries a result (kind 0, the result as its payload), the
// card number at result bytes 150-168 masked and the expiry at 169-172 removed, by the one rule
// for card data (common/card_mask.h). Any other frame comes back as it is. The check byte is left
// as it was: the copy is for reading, not for the line.
std::vector<uint8_t> frame_with_card_masked(const std::vector<uint8_t>& frame);

}  // namespace quendal_sim
