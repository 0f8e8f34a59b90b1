#include <Ravelith/Host/ModalDialogs.h>

#include <QFileDialog>
#include <QMessageBox>
#include <QString>

namespace Ravelith {

namespace {

QString qtText(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::string chooseDirectory(QWidget* parent, const std::string& title, const std::string& startFolder)
{
    return QFileDialog::getExistingDirectory(parent, qtText(title), qtText(startFolder),
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks)
        .toUtf8()
        .toStdString();
}

void showInformation(QWidget* parent, const std::string& title, const std::string& text)
{
    QMessageBox::information(parent, qtText(title), qtText(text), QMessageBox::Ok);
}

void showWarning(QWidget* parent, const std::string& title, const std::string& text)
{
    QMessageBox::warning(parent, qtText(title), qtText(text), QMessageBox::Ok);
}

bool askQuestion(QWidget* parent, const std::string& title, const std::string& text)
{
    return QMessageBox::question(parent, qtText(title), qtText(text), QMessageBox::Yes | QMessageBox::Cancel,
                                 QMessageBox::NoButton) == QMessageBox::Yes;
}

} // namespace

ModalDialogs::DirectoryChooser ModalDialogs::getExistingDirectory = chooseDirectory;
ModalDialogs::Message ModalDialogs::information = showInformation;
ModalDialogs::Message ModalDialogs::warning = showWarning;
ModalDialogs::Question ModalDialogs::question = askQuestion;

void ModalDialogs::reset()
{
    getExistingDirectory = chooseDirectory;
    information = showInformation;
    warning = showWarning;
    question = askQuestion;
}

} // namespace Ravelith
