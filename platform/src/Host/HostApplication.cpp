/*
 * Gives a Qt application a dark look in three layers: the Fusion style, a palette and a style
 * sheet for check box indicators. The constructor applies them once the QApplication base exists,
 * and applyTheme can do the same for an application of another class.
 */
#include <Ravelith/Host/HostApplication.h>

#include <QColor>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <QStyleFactory>

namespace Ravelith {

namespace {

QPalette hostPalette()
{
    const QColor window(53, 53, 53), base(35, 35, 35), text(230, 230, 230), dimmed(128, 128, 128);
    // The same blue as #2a82da in the style sheet below; change both together to keep ticked boxes
    // and highlights alike.
    const QColor accent(42, 130, 218);
    QPalette palette;
    // Without a colour group, setColor writes the active, inactive and disabled colours alike.
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    // Between base (35) and window (53), so alternate rows differ slightly from their neighbours.
    palette.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, dimmed);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(255, 90, 90));
    // The bevel shades descend from 80 to 20 around the window's 53, which keeps raised and sunken
    // edges visible on a dark ground.
    palette.setColor(QPalette::Light, QColor(80, 80, 80));
    palette.setColor(QPalette::Midlight, QColor(66, 66, 66));
    palette.setColor(QPalette::Mid, QColor(40, 40, 40));
    palette.setColor(QPalette::Dark, QColor(30, 30, 30));
    palette.setColor(QPalette::Shadow, QColor(20, 20, 20));
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // Must follow the general settings above, which would otherwise overwrite the dimmed disabled
    // text.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, dimmed);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    return palette;
}

// The indicator's states, from the plain to the most particular rule: a later rule of the same weight wins, so
// that a disabled box is grey whether ticked or not and keeps its tick or bar.
constexpr char kHostStyleSheet[] = R"(
QCheckBox::indicator {
    width: 14px;
    height: 14px;
    border: 1px solid #c8c8c8;
    border-radius: 2px;
    background-color: #1b1b1b;
}
QCheckBox::indicator:hover {
    border-color: #ffffff;
}
QCheckBox::indicator:checked {
    border-color: #2a82da;
    background-color: #2a82da;
    image: url(:/Ravelith/icons/CheckBoxTick.png);
}
QCheckBox::indicator:indeterminate {
    border-color: #2a82da;
    background-color: #2a82da;
    image: url(:/Ravelith/icons/CheckBoxPartial.png);
}
QCheckBox::indicator:disabled {
    border-color: #7a7a7a;
    background-color: #4a4a4a;
}
)";

} // namespace

// QApplication keeps the reference to argc and uses argv, so both must outlive this object.
HostApplication::HostApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    applyTheme(*this);
}

HostApplication::~HostApplication() = default;

void HostApplication::applyTheme(QApplication& application)
{
    // The factory returns null for a style it does not know; the current style then stays, and
    // palette and style sheet are still applied.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion); // the application takes the style
    QApplication::setPalette(hostPalette());
    application.setStyleSheet(QString::fromLatin1(kHostStyleSheet));
}

} // namespace Ravelith
