/* Export marker of the platform library. Everything else in it is hidden. */
#ifndef CENTRALA_PLATFORM_PLATFORM_API_H
#define CENTRALA_PLATFORM_PLATFORM_API_H

#define CENTRALA_PLATFORM_API __attribute__((visibility("default")))

#endif
