// Every text command mode writes to the host's log, readable here and Windows-1250 on the wire.
// None of them ever carries the sign-on text.
#ifndef CENTRALA_COMMANDS_MESSAGES_H
#define CENTRALA_COMMANDS_MESSAGES_H

#include "platform/cp1250.h"

namespace commands::messages {

using platform::Cp1250;

// The line and the dialogue.
inline constexpr auto kLineNotActive = Cp1250(u8"Linija prema telefonskoj centrali nije aktivna");
inline constexpr auto kNoPrompt = Cp1250(u8"Telefonska centrala ne prihvaća komande");
inline constexpr auto kNotExecuted = Cp1250(u8"Telefonska centrala nije izvršila promjenu kategorije");
inline constexpr auto kCategoryChanged = Cp1250(u8"Klasa telefona je promijenjena");

// The sign-on setting; the file's name, never its content.
inline constexpr auto kSignOnUnreadable =
    Cp1250(u8"Nije poslano: Postavka prijave na telefonsku centralu ne može se pročitati iz datoteke %s");
inline constexpr auto kSignOnNotRegularFile = Cp1250(
    u8"Nije poslano: Postavka prijave na telefonsku centralu čita se samo iz obične datoteke, a %s to nije");
// The file's name and its permission bits.
inline constexpr auto kSignOnOpenToOthers = Cp1250(
    u8"Nije poslano: Datoteku %s s postavkom prijave na telefonsku centralu mogu čitati ili mijenjati "
    u8"i drugi korisnici (dopuštenja %04o, a smiju biti najviše 0660)");
inline constexpr auto kSignOnMalformed = Cp1250(
    u8"Nije poslano: Postavka prijave na telefonsku centralu u datoteci %s nije ispravna "
    u8"(očekuje se pet velikih slova A-Z i znak ;)");

// The texts of a request that cannot go into a command. The offending text is shown with its
// control bytes escaped as \xHH and its backslashes doubled.
// Directory number.
inline constexpr auto kForbiddenInDirectoryNumber =
    Cp1250(u8"Nije poslano: Broj telefona >%s< sadrži nedopušteni znak (: = , ; ili kontrolni znak)");
// Category, directory number.
inline constexpr auto kForbiddenInCategory =
    Cp1250(u8"Nije poslano: Klasa >%s< za telefon %s sadrži nedopušteni znak (: = , ; ili kontrolni znak)");
// Characters of both texts together, the most that fit.
inline constexpr auto kTooLong =
    Cp1250(u8"Nije poslano: Broj telefona i klasa zajedno imaju %zu znakova, a dopušteno je najviše %zu");

// The scheduler.
// First character of the command code (none for an empty code), directory number.
inline constexpr auto kUnknownCommand = Cp1250(u8"Nije poslano: Nepoznata komanda %.1s za %s");
// Category, directory number.
inline constexpr auto kChangeSent = Cp1250(u8"Poslano je: Postavljanje klase  >%s< za telefon %s");
inline constexpr auto kAwaitingAnswer = Cp1250(u8"Čekanje na odgovor Telefonske centrale");
inline constexpr auto kAnswerTimeout = Cp1250(u8"Istek vremena za odgovor: Telefonska Centrala se ne odaziva");
inline constexpr auto kSentAgain = Cp1250(u8"Zahtjev će ponovo biti poslan");

}  // namespace commands::messages

#endif
