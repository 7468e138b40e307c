// What the bridge asks of the system, once per platform (bridge_platform_posix.cpp,
// bridge_platform_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quendal_bridge {

// Fills `n` bytes from the operating system's random source; false when it gives none.
bool system_random(unsigned char* out, size_t n);

// Whether only the machine's administrators may change the file at `path` (POSIX: no write bit
// for group or others; Windows: its access list lets none but Administrators and SYSTEM write).
// False with the reason in `why` otherwise, or when the file cannot be looked at.
bool only_admins_may_write(const std::string& path, std::string* why);

// Writes `text` to a new settings file at `path` that only administrators may change and
// everyone may read (POSIX 0644; Windows: Administrators and SYSTEM full, Users read). False with
// the reason when it exists already or cannot be made.
bool write_admin_file(const std::string& path, const std::string& text, std::string* why);

// Readies a socket, before it is bound, to listen on a port no other program may share. POSIX:
// SO_REUSEADDR, so that a restart is not held off by the last connections' TIME_WAIT (Linux never
// lets a second listener onto a port with it); Windows: SO_EXCLUSIVEADDRUSE, since there
// SO_REUSEADDR would let another program take the port over.
bool prepare_listener(std::uintptr_t socket);

// Where the settings and the token are looked for when no option names them.
std::string default_settings_path();
std::string default_token_path();

}  // namespace quendal_bridge
