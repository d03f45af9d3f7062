#pragma once
// The feedback a user sends to the maker: the checks on the attached file, the
// form's fields as the multipart parts of one POST, and the POST itself. The
// window that gathers the values is toolkit/widgets/FeedbackDialog.
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/net/HttpClient.h"

namespace vellkit {

/// Where feedback goes (settings): the server (scheme and host; https only) and the
/// support address used when the user leaves the destination empty.
struct FeedbackAddresses {
  std::string server = "https://www.quillmont.com";
  std::string supportAddress = "support@quillmont.com";
};
FeedbackAddresses feedbackAddresses();
void setFeedbackAddresses(FeedbackAddresses addresses);

/// The path on the server that takes the form.
inline constexpr const char* kFeedbackScript = "/php-bin/app_feedback.php";
/// Files of this size or more are refused.
inline constexpr std::uintmax_t kFeedbackFileLimit = 8'000'000;

enum class AttachmentCheck { Ok, Missing, Directory, NotAFile, TooLarge };
/// Whether the file named in the form may be sent; an empty path is Ok (nothing attached).
AttachmentCheck checkFeedbackFile(const std::string& path);

/// What the user filled in.
struct FeedbackValues {
  std::string name, company, email, telephone;
  std::string feedbackType, responseType, feedback;
  std::string filePath;  ///< empty: no file
  std::string emailTo;   ///< empty: the support address
};

/// The operating-system text sent with the form: the distribution and the kernel.
std::string feedbackOperatingSystemText();
/// "VellFeedbackObject", the platform, the machine type and the operating-system
/// text, joined by single blanks; made once per run.
const std::string& feedbackUserAgent();

/// The text fields in their fixed order, then the chosen file (when it is a regular
/// file) and each log file that can be read, each file part named by its base name,
/// prefixed "UserFile_" / "LogFile_" when that name is already taken.
std::vector<MultipartPart> feedbackParts(const FeedbackValues& values, const std::string& softwareName,
                                         const std::vector<std::string>& logPaths);

/// Sends the parts to the feedback server. True when the server answered with a
/// status below 400 and a non-empty body; every other outcome is false and logged.
bool postFeedback(const std::vector<MultipartPart>& parts);

}  // namespace vellkit
