// Serial settings as termios: raw bytes (cfmakeraw), no waiting inside read (VMIN 0, VTIME 0: the
// host waits with poll), the receiver on, modem lines ignored unless flow control asks for them.
#ifndef CENTRALA_APP_LINE_TERMIOS_MAPPING_H
#define CENTRALA_APP_LINE_TERMIOS_MAPPING_H

#include <termios.h>

#include "base/settings.h"

namespace line {

// The speed_t constant of a baud rate, or B0 when termios has none.
speed_t SpeedOf(int baud);

// Fills termios for the settings. Empty when done; the reason when a setting has no exact termios
// form (the termios is then unchanged).
settings::Problem ToTermios(const settings::SerialSettings& serial, termios& tio);

// Compares what the driver kept (tcgetattr after tcsetattr) with the settings. Empty when the port
// took every setting; the first difference otherwise.
settings::Problem CheckReadBack(const settings::SerialSettings& serial, const termios& kept);

}  // namespace line

#endif
