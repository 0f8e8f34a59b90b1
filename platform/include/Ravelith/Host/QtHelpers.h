#pragma once

class QTableWidget;

namespace Ravelith::QtHelpers {

/// Fixes the table's height to what its header, rows and frame need, kept between minimum and maximum pixels.
void tableHeightToContent(QTableWidget* table, int minimum, int maximum);

} // namespace Ravelith::QtHelpers
