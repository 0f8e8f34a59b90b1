#pragma once

#include <functional>
#include <string>

class QWidget;

namespace Ravelith {

/// The host's modal dialogs, each reached through a hook that defaults to Qt's dialog, so that a test can answer
/// in its place; reset() puts Qt's dialogs back. Texts are UTF-8. For the GUI thread only.
struct ModalDialogs
{
    using DirectoryChooser =
        std::function<std::string(QWidget* parent, const std::string& title, const std::string& startFolder)>;
    using Message = std::function<void(QWidget* parent, const std::string& title, const std::string& text)>;
    using Question = std::function<bool(QWidget* parent, const std::string& title, const std::string& text)>;

    /// An existing folder, chosen among folders only and without resolving symbolic links; empty when cancelled.
    static DirectoryChooser getExistingDirectory;
    /// A message box with an OK button.
    static Message information;
    static Message warning;
    /// A question with the buttons Yes and Cancel, neither of them the default; true for Yes.
    static Question question;

    static void reset();
};

} // namespace Ravelith
