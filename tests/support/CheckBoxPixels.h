#pragma once

// Looking at check boxes in a screenshot, for the tests that build Qt widgets: where a box's indicator lies in the
// picture, and how many of its pixels differ visibly from another indicator's or from a colour.

#include <QCheckBox>
#include <QImage>
#include <QRect>
#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace CheckBoxPixels {

/// The rectangle of the box's indicator in the picture of an ancestor, as the box's style (with its style sheets)
/// lays it out.
inline QRect indicatorIn(const QCheckBox& box, const QWidget& ancestor)
{
    QStyleOptionButton option;
    option.initFrom(&box);
    option.text = box.text();
    option.icon = box.icon();
    option.iconSize = box.iconSize();
    const Qt::CheckState state = box.checkState();
    option.state |= state == Qt::Checked            ? QStyle::State_On
                    : state == Qt::PartiallyChecked ? QStyle::State_NoChange
                                                    : QStyle::State_Off;
    const QRect local = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    return QRect(box.mapTo(&ancestor, local.topLeft()), local.size());
}

/// Colours that a user tells apart: they differ by at least 64 of 255 in red, green or blue.
inline bool visiblyApart(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))}) >=
           64;
}

/// How many pixels of the two rectangles (of the same size) differ visibly, pixel by pixel.
inline int pixelsApart(const QImage& image, const QRect& a, const QRect& b)
{
    int count = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            count += visiblyApart(image.pixel(a.x() + x, a.y() + y), image.pixel(b.x() + x, b.y() + y));
    return count;
}

/// How many pixels of the rectangle differ visibly from the colour.
inline int pixelsApartFrom(const QImage& image, const QRect& part, QRgb colour)
{
    int count = 0;
    for (int y = part.top(); y <= part.bottom(); ++y)
        for (int x = part.left(); x <= part.right(); ++x)
            count += visiblyApart(image.pixel(x, y), colour);
    return count;
}

/// Expects a user to tell the indicators (named in that order) apart from the background and from each other: an
/// outline, a tick or a bar is at least 12 pixels of another colour.
inline void expectApart(const QImage& image, const std::vector<QRect>& indicators,
                        const std::vector<std::string>& names, QRgb background)
{
    for (size_t i = 0; i < indicators.size(); ++i)
    {
        EXPECT_GE(pixelsApartFrom(image, indicators[i], background), 12) << names[i];
        for (size_t j = 0; j < i; ++j)
            EXPECT_GE(pixelsApart(image, indicators[i], indicators[j]), 12) << names[i] << " and " << names[j];
    }
}

} // namespace CheckBoxPixels
