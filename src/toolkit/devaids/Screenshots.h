#pragma once
// Documentation screenshot mode: a process-wide switch (off unless a driver of the
// program turns it on before start) under which the program saves pictures of its
// windows for the manuals into a per-user folder, one subfolder per language.
#include <string>

namespace vellkit {

/// The screenshot switch; off.
bool& screenshotMode();
/// The picture folder: empty while screenshot mode is off.
const std::string& BASEPATH();

/// The folder the language folders lie in: a setting, by default "screenshots" in
/// the per-user data folder of the maker.
std::string screenshotRoot();
void setScreenshotRoot(std::string root);

/// With screenshot mode on: creates root/languageCode and empties it; BASEPATH becomes
/// that folder. Every picture counts as not taken afterwards. A root or language folder that is a symbolic link is refused
/// (FileError), so emptying can never reach another tree. With the mode off nothing
/// is created or deleted and BASEPATH stays empty.
void prepareScreenshotFolder(const std::string& languageCode);

/// The folder a picture goes to: BASEPATH once prepared, otherwise
/// root/languageCode, created (not emptied) when missing. Throws FileError as
/// prepareScreenshotFolder does.
std::string screenshotFolder(const std::string& languageCode);

/// Whether the picture of a window of this kind ("info", "form", ...) and title
/// was taken since the folder was last prepared.
bool manualPictureTaken(const std::string& kind, const std::string& title);
/// Marks that picture taken and gives its file name, "<kind> <title>.png" with the
/// title made safe for a file name (no folders) and a number added when another
/// title already gave that name; empty when the picture was already taken.
std::string claimManualPicture(const std::string& kind, const std::string& title);

/// The name with ".png" appended unless it already ends so, in any letter case.
std::string pngFileName(const std::string& fname);

/// Waits `seconds` (a fraction allowed) while the GUI keeps running: lets the event
/// loop run with a short sleep between passes. 0 or less returns at once.
void smartsleep(double seconds);

}  // namespace vellkit
