#pragma once

#include <functional>
#include <string>

class QDialog;
class QWidget;

/// The host's modal calls go through these functions, so that a test can answer them in place of a user. Each
/// hook defaults to Qt's own call; they are meant for the user-interface thread only.
namespace Ravelith::ModalDialogs {

/// Shows an information message with the single button Ok (by default QMessageBox::information).
using InformationHook = std::function<void(QWidget* parent, const std::string& title, const std::string& text)>;
/// Runs the dialog modally and gives its result code, QDialog::Accepted or Rejected (by default QDialog::exec).
using ExecHook = std::function<int(QDialog& dialog)>;

void information(QWidget* parent, const std::string& title, const std::string& text);
int exec(QDialog& dialog);

/// Replaces the hook and gives the one it replaced; an empty function brings Qt's call back.
InformationHook setInformationHook(InformationHook hook);
ExecHook setExecHook(ExecHook hook);

} // namespace Ravelith::ModalDialogs
