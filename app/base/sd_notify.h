// Our own sd_notify: one datagram with the state text to the socket that systemd names in
// $NOTIFY_SOCKET (a path, or an abstract socket when the name starts with '@'). Without that
// variable it does nothing, so the same binary runs outside systemd.
#ifndef CENTRALA_APP_BASE_SD_NOTIFY_H
#define CENTRALA_APP_BASE_SD_NOTIFY_H

#include <string_view>

namespace systemd {

// True when the datagram was sent; false when there is no socket to tell or sending failed.
bool Notify(std::string_view state);

}  // namespace systemd

#endif
