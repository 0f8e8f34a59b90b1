#pragma once

#include <QIcon>
#include <QStringList>

class QTableWidget;

namespace Ravelith::QtHelpers {

/// Fixes the table's height to what its header, rows and frame need, kept between minimum and maximum pixels.
void tableHeightToContent(QTableWidget* table, int minimum, int maximum);

/// The host's icon of the file name (such as "IconClose.png") from the host's resources (":/Ravelith/icons/"),
/// with the further files of the names as its other sizes; names that are not there are left out, so an unknown
/// name gives a null icon.
QIcon generateMultiSizeIcon(const QString& name, const QStringList& furtherNames = {});

} // namespace Ravelith::QtHelpers
