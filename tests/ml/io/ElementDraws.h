// Items of every kind of element under names drawn from pieces that a rule of point-cloud names could take apart,
// and what an item holds, for the tests of the names that elements keep when they are handed over as host objects
// and taken back.
#pragma once

#include "../data/TestImages.h"

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/FrameTableLimits.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/data/TensorSetElement.h>
#include <RavelithML/data/VectorElement.h>
#include <RavelithML/io/Conversion.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace Ravelith::ML::Testing {

/// A name of one to five pieces, each a separator, a frame-like ending, digits, dots, blanks or letters beyond
/// ASCII.
inline std::string drawName(std::mt19937& random)
{
    static const std::vector<std::string> pieces = {"/", "_3", "pcl_", "/pcl_", "0", "7", "12", "01",    ".",
                                                    " ", "é",  "肺",   "lm",    "a", "_", "-1", "/pcl_0"};
    std::string name;
    for (unsigned n = 1 + random() % 5; n > 0; --n)
        name += pieces[random() % pieces.size()];
    return name;
}

/// A keypoint set of the frames, each of the same channels; frame 0 holds a point of the last channel (a set's
/// channels are those of its largest label), later frames may be empty.
inline KeypointSet drawKeypoints(std::mt19937& random, size_t frames)
{
    const size_t channels = 1 + random() % 3;
    KeypointSet::Table table(frames, std::vector<std::vector<Eigen::Vector3d>>(channels));
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels; ++c)
            for (unsigned p = (f == 0 && c + 1 == channels) ? 1 + random() % 2 : random() % 2; p > 0; --p)
                table[f][c].push_back(Eigen::Vector3d(random() % 100, random() % 100, 0.5 * (random() % 10)));
    return KeypointSet(std::move(table));
}

/// The frames of one box each.
inline BoundingBoxSet drawBoxes(std::mt19937& random, size_t frames)
{
    BoundingBoxSet::Table table(frames);
    for (auto& frame : table)
        frame.push_back({Box{Eigen::Vector3d(random() % 50, random() % 50, 1),
                             Eigen::Vector3d(1 + random() % 9, 2, 3)}});
    return BoundingBoxSet(std::move(table));
}

/// The frames of one tensor of three values each.
inline std::shared_ptr<TensorSet> drawTensors(std::mt19937& random, size_t frames)
{
    auto tensors = std::make_shared<TensorSet>();
    for (size_t n = frames; n > 0; --n)
    {
        const std::vector<float> values = {float(random() % 9), float(random() % 9), 0.5f};
        tensors->add(std::make_shared<Tensor>(std::vector<uint64_t>{3}, values.data()));
    }
    return tensors;
}

/// An image set of every kind the items hold, in turn: intensities of two frames, a label map, a vector (an image of
/// one voxel of three channels), a 2-D image.
inline std::shared_ptr<SharedImageSet> drawImages(std::mt19937& random, int kind)
{
    const double start = random() % 50;
    auto set = std::make_shared<SharedImageSet>();
    switch (kind % 4)
    {
        case 0:
            for (int f = 0; f < 2; ++f)
                set->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 3, 2, 2), start + 10 * f));
            break;
        case 1:
            set->add(TestImages::image(ImageDescriptor(PixelTypes::UBYTE, 4, 3, 2), start));
            set->setModality(Data::LABEL);
            break;
        case 2: set->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 1, 1, 1, 3), start)); break;
        default: set->add(TestImages::image(ImageDescriptor(PixelTypes::USHORT, 5, 4), start)); break;
    }
    return set;
}

/// An item of one to eight elements of drawn kinds under distinct drawn names, some marked as targets.
inline DataItem drawItem(std::mt19937& random)
{
    DataItem item;
    for (unsigned n = 1 + random() % 8; n > 0; --n)
    {
        std::string name = drawName(random);
        if (item.contains(name))
            continue;
        switch (random() % 6)
        {
            case 0:
            case 1: item.set(name, drawImages(random, static_cast<int>(random() % 4))); break;
            case 2: item.set(name, drawKeypoints(random, 1)); break;
            case 3: item.set(name, drawKeypoints(random, 2 + random() % 3)); break;
            case 4: item.set(name, drawBoxes(random, 1 + random() % 2)); break;
            default: item.set(name, drawTensors(random, 1 + random() % 2)); break;
        }
        if (random() % 3 == 0)
            item.get(name)->tagAsTarget();
    }
    return item;
}

/// What an item holds, element by element in the order of their names: kind, frames and, with `marks`, the label
/// modality of an image set and the target mark.
inline std::string describe(const DataItem& item, bool marks = true)
{
    std::map<std::string, std::string> elements;
    for (const auto& [name, element] : item.elements())
    {
        std::string kind = dynamic_cast<const VectorElement*>(element.get())        ? "vector"
                           : dynamic_cast<const ImageElement*>(element.get())       ? "images"
                           : dynamic_cast<const KeypointsElement*>(element.get())   ? "keypoints"
                           : dynamic_cast<const BoundingBoxElement*>(element.get()) ? "boxes"
                           : dynamic_cast<const TensorSetElement*>(element.get())   ? "tensors"
                                                                                    : "other";
        if (const auto* images = dynamic_cast<const SISBasedElement*>(element.get()); images && marks)
            kind += images->sis()->modality() == Data::LABEL ? " (labels)" : "";
        elements[name] = fmt::format("{} of {} frame(s){}", kind, element->batchSize(),
                                     marks && element->isTarget() ? ", target" : "");
    }
    std::vector<std::string> lines;
    for (const auto& [name, what] : elements)
        lines.push_back(fmt::format("'{}': {}", name, what));
    return fmt::format("{}", fmt::join(lines, "; "));
}

/// Whether the name ends as the point cloud of a frame of a keypoint set of several frames is named:
/// "<set>/pcl_<frame>", the frame as a decimal number is written (up to the frame limit).
inline bool endsAsTheCloudOfAFrame(const std::string& name)
{
    static const std::regex form(".+/pcl_(0|[1-9][0-9]{0,5})");
    std::smatch frame;
    return std::regex_match(name, frame, form) && std::stoi(frame[1]) <= maxFramesOrChannels;
}

/// The item of the places that hold an element.
inline DataItem itemOf(const std::vector<Conversion::FileElement>& places)
{
    DataItem item;
    for (const Conversion::FileElement& place : places)
        if (place.element)
        {
            EXPECT_FALSE(item.contains(place.name)) << "two places give '" << place.name << "'";
            item.set(place.name, place.element);
        }
    return item;
}

} // namespace Ravelith::ML::Testing
