/*
 * Turns text pictures into image sets and back, so that a test can write its input and compare its
 * result as rows of characters.
 */
#pragma once

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith {

/// A one-frame set of width × height × slices from a picture: one character per voxel, '.' is 0, a digit its value.
template <typename T>
inline std::unique_ptr<SharedImageSet> setFrom(const std::vector<std::string>& rows, int slices = 1)
{
    // The slices' rows follow one another, so 6 rows with 2 slices give a height of 3; the row
    // count must be a non-zero multiple of slices.
    const int height = static_cast<int>(rows.size()) / slices;
    const int width = static_cast<int>(rows[0].size());
    std::shared_ptr<TypedImage<T>> image = TypedImage<T>::zeros(ImageDescriptor(Utils::imageTypeId<T>(), width, height,
                                                                                slices, 1));
    T* data = static_cast<T*>(image->data());
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            data[r * static_cast<size_t>(width) + c] = rows[r][c] == '.' ? T(0) : T(rows[r][c] - '0');
    return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(image));
}

// Reads frame 0 back into setFrom's notation; T must be the set's voxel type, as the cast of the
// data checks nothing.
template <typename T>
inline std::vector<std::string> pictureOf(const SharedImageSet& set)
{
    const ImageDescriptor& d = set.get(0)->descriptor();
    const T* data = static_cast<const T*>(set.mem(0)->data());
    std::vector<std::string> rows;
    for (int r = 0; r < d.height() * d.slices(); ++r)
    {
        std::string row;
        for (int c = 0; c < d.width(); ++c)
        {
            const double v = static_cast<double>(data[static_cast<size_t>(r * d.width() + c)]);
            // Only zero gives '.'; the cast drops fractions, so 0.5 gives '0' and 2.7 gives '2'.
            row += v == 0 ? '.' : static_cast<char>('0' + static_cast<int>(v));
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace Ravelith
