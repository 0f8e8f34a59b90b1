// The operations and samplers of the operation factory, as the sweep runs them: each as the one step of a sequence
// file (after the steps that prepare its input, where it needs some), at the training phase, on the items of its
// kind.
#include "KeySweep.h"

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/KeysText.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/operations/OperationsSequence.h>
#include <RavelithML/operations/SequenceOperation.h>
#include <RavelithML/operations/random/RandomChoiceOperation.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DisplayOptions.h>
#include <Ravelith/Data/LabelDataComponent.h>
#include <Ravelith/Image/Deformation.h>
#include <Ravelith/Image/IntensityMask.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TrackedSharedImageSet.h>
#include <Ravelith/Image/TrackingSequence.h>

#include <support/SegAlgorithms.h>

#include <fmt/format.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace Ravelith::ML::KeySweep {

namespace {

// --- inputs ------------------------------------------------------------------------------------------------------

/// A set of one frame (or more) whose voxels hold values that differ from their neighbours in every direction.
template <typename T>
std::shared_ptr<SharedImageSet> images(int w, int h, int d, int channels, int frames,
                                       double (*value)(int, int, int, int))
{
    auto set = std::make_shared<SharedImageSet>();
    PixelType type = PixelTypes::FLOAT;
    if constexpr (std::is_same_v<T, uint8_t>)
        type = PixelTypes::UBYTE;
    for (int f = 0; f < frames; ++f)
    {
        std::shared_ptr<MemImage> image = MemImage::zeros(ImageDescriptor(type, w, h, d, channels));
        T* data = static_cast<T*>(image->data());
        size_t i = 0;
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < channels; ++c)
                        data[i++] = static_cast<T>(value(x + f, y, z, c));
        image->setSpacing(Eigen::Vector3d(1.0, 1.25, 1.5), true);
        set->add(image);
        // Placed off the origin and turned a little, so that what resets or bakes a placement shows.
        Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
        toWorld.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(0.5, -0.25, 1.0);
        set->setMatrixToWorld(f, toWorld);
    }
    return set;
}

double intensity(int x, int y, int z, int c)
{
    return ((x * 7 + y * 3 + z * 5 + c * 11) % 13) * 0.25 - 1.0 + 0.1 * x * (c + 1);
}

/// Two regions: label 1 in a block around the middle, label 2 in a corner.
double labels(int x, int y, int z, int)
{
    if (x >= 2 && x <= 4 && y >= 1 && y <= 3 && z >= 1 && z <= 2)
        return 1;
    if (x == 0 && y == 0)
        return 2;
    return 0;
}

std::shared_ptr<SharedImageSet> labelMap(int w, int h, int d, int frames = 1)
{
    auto label = images<uint8_t>(w, h, d, 1, frames, labels);
    label->setModality(Data::LABEL);
    return label;
}

/// The label map under "label", of the label modality and a target.
void setLabel(DataItem& item, const std::shared_ptr<SharedImageSet>& label)
{
    label->setModality(Data::LABEL);
    item.set("label", label);
    item.get("label")->tagAsTarget();
}

KeypointSet somePoints()
{
    return KeypointSet(KeypointSet::Table{
        {{Eigen::Vector3d(2.5, 1.5, 1.25), Eigen::Vector3d(1, 3, 2.5)}, {Eigen::Vector3d(4.5, 2.5, 1.5)}}});
}

/// A float image of two channels, a label map, keypoints and boxes.
DataItem volumeItem()
{
    DataItem item;
    item.set("image", images<float>(8, 7, 6, 2, 1, intensity));
    setLabel(item, labelMap(8, 7, 6));
    item.set("points", somePoints());
    item.set("boxes",
             BoundingBoxSet(BoundingBoxSet::Table{{{Box{Eigen::Vector3d(3, 2.5, 2), Eigen::Vector3d(2, 2, 1)}}}}));
    return item;
}

/// Two frames of a 2-D 8-bit image and their label maps.
DataItem planarItem()
{
    DataItem item;
    item.set("image", images<uint8_t>(7, 6, 1, 1, 2, [](int x, int y, int z, int c) {
                 return std::abs(intensity(x, y, z, c)) * 60.0 + 10.0;
             }));
    setLabel(item, labelMap(7, 6, 1, 2));
    return item;
}

/// Three frames of a 2-D float image.
DataItem framesItem()
{
    DataItem item;
    item.set("image", images<float>(7, 6, 1, 1, 3, intensity));
    return item;
}

/// A float volume of one channel and its label map.
DataItem imagesItem()
{
    DataItem item;
    item.set("image", images<float>(8, 7, 6, 1, 1, intensity));
    setLabel(item, labelMap(8, 7, 6));
    return item;
}

/// A float volume of one channel with keypoints.
DataItem pointsItem()
{
    DataItem item;
    item.set("image", images<float>(8, 7, 6, 1, 1, intensity));
    item.set("points", somePoints());
    return item;
}

/// One float volume holding two blobs, of different height and width.
DataItem blobsItem()
{
    DataItem item;
    item.set("image", images<float>(12, 10, 6, 1, 1, [](int x, int y, int z, int) {
                 const double a = (x - 3) * (x - 3) + (y - 3) * (y - 3) + (z - 2) * (z - 2);
                 const double b = (x - 8) * (x - 8) + (y - 6) * (y - 6) + (z - 3) * (z - 3);
                 return std::exp(-a / 2.0) + 0.6 * std::exp(-b / 4.0);
             }));
    return item;
}

/// A probability of the foreground ("image", one channel) and one of three classes ("label", three channels that
/// sum to 1), as networks give them.
DataItem probabilitiesItem()
{
    DataItem item;
    item.set("image", images<float>(8, 7, 5, 1, 1, [](int x, int y, int z, int) {
                 return 1.0 / (1.0 + std::exp(-(intensity(x, y, z, 0)) * 2.0));
             }));
    item.set("label", images<float>(4, 4, 3, 3, 1, [](int x, int y, int z, int c) {
                 const double e0 = std::exp(intensity(x, y, z, 0)), e1 = std::exp(intensity(x, y, z, 1)), e2 = 1.0;
                 return (c == 0 ? e0 : c == 1 ? e1 : e2) / (e0 + e1 + e2);
             }));
    return item;
}

/// A float image and a label map, both at a lower resolution than the image they were made from, which their
/// reference component names (as a model's prediction holds it).
DataItem referencedItem()
{
    static const std::shared_ptr<SharedImageSet> reference = images<float>(8, 7, 6, 1, 1, intensity);
    DataItem item;
    auto image = images<float>(4, 4, 3, 1, 1,
                               [](int x, int y, int z, int c) { return intensity(2 * x, 2 * y, 2 * z, c); });
    image->components().add(std::make_unique<ReferenceImageDataComponent>(reference.get()));
    item.set("image", image);
    auto label = images<float>(4, 4, 3, 1, 1,
                               [](int x, int y, int z, int) { return labels(2 * x, 2 * y, 2 * z, 0) > 0 ? 1.0 : 0.0; });
    label->components().add(std::make_unique<ReferenceImageDataComponent>(reference.get()));
    item.set("label", label);
    item.get("label")->tagAsTarget();
    return item;
}

/// A probability of the foreground ("label") on the grid of the image it was made from, which its reference
/// component names.
DataItem guidedItem()
{
    static const std::shared_ptr<SharedImageSet> reference = images<float>(8, 7, 6, 1, 1, intensity);
    DataItem item;
    item.set("image", reference->clone());
    auto label = images<float>(8, 7, 6, 1, 1,
                               [](int x, int y, int z, int) { return labels(x, y, z, 0) > 0 ? 0.9 : 0.2; });
    label->setModality(Data::LABEL);
    label->components().add(std::make_unique<ReferenceImageDataComponent>(reference.get()));
    item.set("label", label);
    item.get("label")->tagAsTarget();
    return item;
}

/// The input of a model: a float volume "Input" and a label map.
DataItem modelItem()
{
    DataItem item;
    item.set("Input", images<float>(8, 7, 6, 1, 1, intensity));
    setLabel(item, labelMap(8, 7, 6));
    return item;
}

/// A float volume whose frame has a mask of the pixels of one value.
DataItem maskedItem()
{
    DataItem item = imagesItem();
    const auto* element = dynamic_cast<const SISBasedElement*>(item.get("image"));
    SharedImage* image = element->sis()->get(0);
    image->setMask(std::make_shared<IntensityMask>(nullptr, 0.0));
    return item;
}

using Fixture = DataItem (*)();

// --- other inputs, on which keys act that change nothing on an operation's own --------------------------------------

/// Values that fill the whole image, in every direction different.
double everywhere(int x, int y, int z, int c)
{
    return 1 + (x + 2 * y + 3 * z + c) % 3;
}

/// A float image of `imageChannels` and its label map of `labelChannels` (of type Label), of the values given.
template <typename Label = uint8_t>
DataItem labelledItem(int w, int h, int d, int imageChannels, int labelChannels, int frames,
                      double (*values)(int, int, int, int))
{
    DataItem item;
    item.set("image", images<float>(w, h, d, imageChannels, frames, intensity));
    setLabel(item, images<Label>(w, h, d, labelChannels, frames, values));
    return item;
}

/// A float image and a label map of float values that fill it.
DataItem floatLabelItem()
{
    return labelledItem<float>(8, 7, 6, 1, 1, 1,
                               [](int x, int y, int z, int c) { return everywhere(x, y, z, c) * 0.3; });
}

/// An image of two channels and a label map of three that fills it.
DataItem channelLabelItem()
{
    return labelledItem(8, 7, 6, 2, 3, 1, everywhere);
}

/// Three frames of a 2-D image, and their label maps, each of its own values.
DataItem framedLabelItem()
{
    return labelledItem(7, 6, 1, 1, 1, 3, everywhere);
}

/// An image and a label map that holds labels up to its far borders.
DataItem borderLabelItem()
{
    return labelledItem(8, 7, 6, 1, 1, 1, everywhere);
}

/// An image and a label map that fills it, each frame with a mask of the pixels of one value.
DataItem maskedLabelItem()
{
    DataItem item = borderLabelItem();
    for (const char* name : {"image", "label"})
        dynamic_cast<const SISBasedElement*>(item.get(name))->sis()->get(0)->setMask(
            std::make_shared<IntensityMask>(nullptr, 1.0));
    return item;
}

/// An image and keypoints that are a target.
DataItem targetPointsItem()
{
    DataItem item = pointsItem();
    item.get("points")->tagAsTarget();
    return item;
}

/// An image of 8 × 7 × 6 voxels and a label map of 6 × 5 × 4 voxels of twice the spacing, placed elsewhere.
DataItem twoGridsItem()
{
    DataItem item;
    item.set("image", images<float>(8, 7, 6, 1, 1, intensity));
    auto label = labelMap(6, 5, 4);
    label->get(0)->setSpacing(Eigen::Vector3d(2, 2.5, 3), true);
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(3, 1, -2);
    label->setMatrixToWorld(0, toWorld);
    item.set("label", label);
    item.get("label")->tagAsTarget();
    return item;
}

/// A label map whose region of label 1 has a hole, and one whose label 2 has one.
DataItem holesItem()
{
    return labelledItem(7, 7, 1, 1, 1, 1, [](int x, int y, int, int) -> double {
        const bool ring1 = x >= 0 && x <= 2 && y >= 0 && y <= 2 && !(x == 1 && y == 1);
        const bool ring2 = x >= 4 && x <= 6 && y >= 4 && y <= 6 && !(x == 5 && y == 5);
        return ring1 ? 1 : ring2 ? 2 : 0;
    });
}

/// A label map without the label modality.
DataItem plainLabelItem()
{
    DataItem item = imagesItem();
    dynamic_cast<const SISBasedElement*>(item.get("label"))->sis()->setModality(Data::NA);
    return item;
}

/// Keypoints under "keypoints", an image "image" and another one before it.
DataItem twoImagesItem()
{
    DataItem item;
    item.set("another", images<float>(4, 4, 3, 1, 1, intensity));
    item.set("image", images<float>(8, 7, 6, 1, 1, intensity));
    item.set("keypoints", somePoints());
    return item;
}

/// A label map of large regions: label 1 in two blocks of different sizes, label 2 in a third; an image of two
/// bright blocks that thresholds differently.
DataItem regionsItem()
{
    DataItem item;
    item.set("image", images<float>(12, 10, 6, 1, 1, [](int x, int y, int, int) -> double {
                 if (x < 5 && y < 5)
                     return 0.4;
                 return x >= 7 && y >= 6 ? 0.8 : 0.0;
             }));
    auto label = images<uint8_t>(12, 10, 6, 1, 1, [](int x, int y, int z, int) -> double {
        if (z == 0 || z == 5)
            return 0;
        if (x >= 1 && x <= 5 && y >= 1 && y <= 5)
            return 1;
        if (x >= 8 && x <= 9 && y >= 7 && y <= 8)
            return 1;
        // A staircase, which erodes differently along the axes and across them.
        if (x + y >= 13 && x + y <= 15 && x <= 6 && y <= 9)
            return 1;
        return x >= 8 && y <= 3 ? 2 : 0;
    });
    setLabel(item, label);
    return item;
}

/// A single 2-D frame and its label map.
DataItem flatItem()
{
    DataItem item;
    item.set("image", images<float>(7, 6, 1, 1, 1, intensity));
    setLabel(item, labelMap(7, 6, 1));
    return item;
}

/// A label map whose label values have names.
DataItem namedLabelsItem()
{
    DataItem item = imagesItem();
    auto& names = dynamic_cast<const SISBasedElement*>(item.get("label"))->sis()->components().getOrCreate<LabelDataComponent>();
    names.setLabelName(1, "one");
    names.setLabelName(2, "two");
    return item;
}

/// An item without the field "image", and one that holds a field "renamed".
DataItem withoutImageItem()
{
    DataItem item;
    item.set("label", labelMap(8, 7, 6));
    return item;
}

DataItem renamedThereItem()
{
    DataItem item = imagesItem();
    item.set("renamed", somePoints());
    return item;
}

/// A float volume of spacing 0.5 mm.
DataItem coarseItem()
{
    DataItem item;
    auto set = images<float>(8, 7, 6, 1, 1, intensity);
    set->get(0)->setSpacing(Eigen::Vector3d(0.5, 0.5, 0.5), true);
    item.set("image", set);
    return item;
}

/// A small 2-D image of 3 × 3 voxels.
DataItem smallItem()
{
    DataItem item;
    item.set("image", images<float>(3, 3, 1, 1, 1, intensity));
    return item;
}

/// An image whose display is inverted.
DataItem invertedItem()
{
    DataItem item = imagesItem();
    dynamic_cast<const SISBasedElement*>(item.get("image"))->sis()->components().getOrCreate<DisplayOptions2d>().setInvert(true);
    dynamic_cast<const SISBasedElement*>(item.get("label"))->sis()->components().getOrCreate<DisplayOptions2d>().setInvert(true);
    return item;
}

/// An image and a label map whose frames carry a deformation, not baked.
DataItem deformedItem()
{
    DataItem item = imagesItem();
    for (const char* name : {"image", "label"})
    {
        SharedImage* image = dynamic_cast<const SISBasedElement*>(item.get(name))->sis()->get(0);
        auto deformation = std::make_shared<FreeFormDeformation>(image);
        deformation->setDisplacement(Eigen::Vector3i(1, 1, 0), Eigen::Vector3f(1.5f, -1.f, 0.5f));
        image->setDeformation(deformation);
    }
    return item;
}

/// Two frames of a 2-D image and their label map, both tracked by one pose, which their frames share.
DataItem trackedItem()
{
    DataItem item;
    for (const char* name : {"image", "label"})
    {
        const auto plain = images<uint8_t>(7, 6, 1, 1, 2, everywhere);
        auto tracked = std::make_shared<TrackedSharedImageSet>();
        for (int f = 0; f < plain->size(); ++f)
            tracked->add(plain->getShared(f));
        auto sequence = std::make_unique<TrackingSequence>("pose");
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
        pose(0, 3) = 2;
        sequence->add(pose);
        tracked->addTracking(std::move(sequence));
        tracked->setUseTracking(0);
        if (std::string(name) == "label")
            tracked->setModality(Data::LABEL);
        item.set(name, tracked);
    }
    item.get("label")->tagAsTarget();
    return item;
}

/// An image whose values are stored with a shift and a scale.
DataItem shiftedItem()
{
    DataItem item = imagesItem();
    dynamic_cast<const SISBasedElement*>(item.get("image"))->sis()->get(0)->setShiftScale(1.5, 2.0);
    return item;
}

/// A foreground probability of 1 (the guidance) and a class probability of a coarser spacing along z, whose labels
/// need the refinement: an island of label 1 in a region of label 2, and a line of label 2 in a region of label 1,
/// which each step of the refinement shortens.
int refinedRegion(int x, int y)
{
    if (x < 8)
        return x == 3 && y == 6 ? 1 : 2;
    return x >= 10 && x <= 17 && y == 6 ? 2 : 1;
}

DataItem refinedRegionsItem()
{
    DataItem item;
    auto image = images<float>(20, 13, 1, 1, 1, [](int, int, int, int) { return 0.9; });
    image->get(0)->setSpacing(Eigen::Vector3d(1, 1, 1), true);
    item.set("image", image);
    auto label = images<float>(20, 13, 1, 3, 1, [](int x, int y, int, int c) {
        const bool two = refinedRegion(x, y) == 2;
        return c == 0 ? 0.1 : c == 1 ? (two ? 0.3 : 0.6) : (two ? 0.6 : 0.3);
    });
    // Four times as coarse along z, the upsampling factor is 2: the refinement smooths over two voxels.
    label->get(0)->setSpacing(Eigen::Vector3d(1, 1, 4), true);
    item.set("label", label);
    item.get("label")->tagAsTarget();
    return item;
}

/// A label map of four labels, each in a corner of its own.
DataItem fourLabelsItem()
{
    return labelledItem(8, 7, 6, 1, 1, 1, [](int x, int y, int z, int) -> double {
        if (z < 1 || z > 4)
            return 0;
        return x < 3 ? (y < 3 ? 1 : y > 3 ? 2 : 0) : x > 4 ? (y < 3 ? 3 : y > 3 ? 4 : 0) : 0;
    });
}

/// The label map first and the image after it.
DataItem labelFirstItem()
{
    DataItem item;
    setLabel(item, labelMap(8, 7, 6));
    item.set("image", images<float>(8, 7, 6, 1, 1, intensity));
    return item;
}

/// The other inputs of operations, by name, on which keys that change nothing on an operation's own inputs act: the
/// items, the steps that prepare them where they are not the operation's own, and whether what the segmentation
/// plug-in's stand-in received belongs in the fingerprint.
struct OtherInput
{
    std::vector<Fixture> fixtures;
    std::optional<std::string> before = std::nullopt;
    bool recorded = false;
};

const std::map<std::string, OtherInput>& namedInputs()
{
    static const std::map<std::string, OtherInput> table = {
        {"float label", {{floatLabelItem}}},
        {"channel label", {{channelLabelItem}}},
        {"framed label", {{framedLabelItem}}},
        {"masked label", {{maskedLabelItem}}},
        {"target points", {{targetPointsItem}}},
        {"two grids", {{twoGridsItem}}},
        {"holes", {{holesItem}}},
        {"plain label", {{plainLabelItem}}},
        {"two images", {{twoImagesItem}}},
        {"regions", {{regionsItem}}},
        {"flat", {{flatItem}}},
        {"named labels", {{namedLabelsItem}}},
        {"without image", {{withoutImageItem}}},
        {"renamed there", {{renamedThereItem}}},
        {"coarse", {{coarseItem}}},
        {"border label", {{borderLabelItem}}},
        {"small", {{smallItem}}},
        {"inverted", {{invertedItem}}},
        // Records of one identifier that differ between the image and the label map, the image first or the label
        // map first.
        {"records apart",
         {{imagesItem},
          "- Pad: {pad_size_x: [1, 1], record_identifier: pad, apply_to: [image]}\n"
          "- Pad: {pad_size_y: [2, 2], record_identifier: pad, apply_to: [label]}\n"}},
        {"records apart, label first",
         {{labelFirstItem},
          "- Pad: {pad_size_x: [1, 1], record_identifier: pad, apply_to: [image]}\n"
          "- Pad: {pad_size_y: [2, 2], record_identifier: pad, apply_to: [label]}\n"}},
        {"deformed", {{deformedItem}, ""}},
        {"tracked", {{trackedItem}}},
        {"shifted", {{shiftedItem}}},
        {"refined regions", {{refinedRegionsItem}}},
        {"four labels", {{fourLabelsItem}}},
        {"recorded", {{guidedItem}, std::nullopt, true}},
    };
    return table;
}

// --- what each operation needs -----------------------------------------------------------------------------------

/// What an operation needs beyond its defaults: the settings that make it act on the items, the steps that prepare
/// its input, the items it runs on (both by default) and values of keys where the derived ones do not suit.
struct Needs
{
    using Values = std::map<std::string, std::vector<std::string>>;
    Needs(Settings base_ = {}, std::string before_ = {}, std::vector<Fixture> fixtures_ = {volumeItem, planarItem},
          Values values_ = {})
        : base(std::move(base_))
        , before(std::move(before_))
        , fixtures(std::move(fixtures_))
        , values(std::move(values_))
    {
    }
    Settings base;
    std::string before;
    std::vector<Fixture> fixtures;
    Values values;
    /// Why the operation made by name acts on no item, where it cannot: its keys are swept through the operations
    /// that make it with what it needs.
    std::string unrunnable;
    /// Modes that a key selects by a number rather than by a word or a switch, in which the other keys are swept too.
    std::vector<Settings> modes;
    /// For an operation that draws random numbers, the settings over the base under which no draw follows a key
    /// within an item, each a mode run with every item alone (by a stream of its own): none by default, where
    /// nothing but the next item draws after the keys.
    std::vector<Settings> alone = {{}};
};

Needs withAlone(Needs need, std::vector<Settings> alone)
{
    need.alone = std::move(alone);
    return need;
}

Needs withModes(Needs need, std::vector<Settings> modes)
{
    need.modes = std::move(modes);
    return need;
}

Needs unrunnable(std::string why)
{
    Needs need;
    need.unrunnable = std::move(why);
    return need;
}

const std::map<std::string, Needs>& needs()
{
    const std::vector<Fixture> volume = {volumeItem}, both = {volumeItem, planarItem}, images = {imagesItem},
                               planar = {planarItem}, singleFrames = {volumeItem, imagesItem};
    using V = Needs::Values;
    static const std::map<std::string, Needs> table = {
        {"AddCenterBox", {{{"box_half_width", "1"}}}},
        {"AddRandomNoise", {{{"type", "uniform"}, {"intensity", "0.5"}}, {}, both, V{{"type", {"gaussian"}}}}},
        {"AddDegradedLabelAsChannel",
         {{{"blob_coordinates", "[[1, 1, 1]]"}, {"blob_radius", "1"}}, {}, both, V{{"label_dilation", {"2"}}}}},
        {"AdjustShiftScale", {{{"shift", "0.5"}, {"scale", "2"}}}},
        {"AddPixelwisePredictionChannel",
         {{{"config_path", "IDENTITY_MODEL"}}, {}, images, V{{"config_path", {"SWEEP_MODEL"}}}}},
        {"ApplyTopDownFlag", {{}, {}, planar, V{{"axes", {"[x]"}}}}},
        {"ApproximateToHigherResolution", {{}, {}, {referencedItem}}},
        {"ArgMax", {{}, {}, volume, V{{"selected_channels", {"[1]"}}, {"background_threshold", {"0.5"}}}}},
        {"AxisFlip", {{{"axes", "[x]"}}, {}, both, V{{"axes", {"[y]"}}}}},
        {"AxisRotation", {{{"axes", "[z]"}, {"angles", "[90]"}}, {}, both, V{{"axes", {"[x]"}}}}},
        {"BlobsFromKeypoints",
         {{{"blob_radius", "1"}, {"image_field_name", "image"}},
          {},
          {pointsItem},
          V{{"image_field_name", {"other"}}, {"blobs_field_name", {"blobs"}}}}},
        {"ChannelDropout", {{{"selected_channels", "[1]"}}, {}, volume, V{{"selected_channels", {"[0]"}}}}},
        {"CheckData",
         {{},
          {},
          volume,
          V{{"data_type", {"uint8"}},
            {"label_type", {"float"}},
            {"label_values", {"[1, 7]"}},
            {"save_path_on_error", {"SWEEP_FOLDER/failed-check.vkt"}}}}},
        {"Clip", {{{"min", "-0.5"}, {"max", "1"}}}},
        {"ConcatenateNeighboringFramesToChannels",
         {{{"radius", "2"}}, {}, {framesItem}, V{{"reduction_mode", {"average", "maximum"}}}}},
        {"ConvertSlicesToVolume", {{}, {}, planar, V{{"axis", {"x"}}}}},
        {"ConvertVolumeToSlices", {{}, {}, images, V{{"axis", {"x"}}}}},
        {"ConvolutionalCRF", {{}, {}, {guidedItem}, V{{"label_compatibilites", {"0 1 1 0"}}}}},
        {"Copy",
         {{{"source", "[image]"}, {"target", "[copy]"}},
          {},
          both,
          V{{"source", {"[label]"}}, {"target", {"[other]"}}}}},
        {"Crop", {{{"size", "[3, 3, 2]"}, {"offset", "[1, 1, 1]"}}}},
        {"CropAroundLabelMap", {{{"label_values", "[2]"}, {"reorder", "false"}}}},
        {"CutOut", {{{"size", "[2, 2, 1]"}, {"offset", "[1, 1, 0]"}, {"fill_value", "0"}}}},
        {"Deformation",
         {{{"num_subdivisions", "[1, 1, 0]"}, {"displacements", "[0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0]"}},
          {},
          both,
          V{{"num_subdivisions", {"[3, 0, 0]"}}}}},
        {"Sync", unrunnable("it brings the GPU copies of images up to date with their memory, and a build without a "
                            "GPU holds none: nothing that a run of this build shows changes")},
        {"Diffeomorphism", unrunnable("made by name it holds no velocity field and refuses every item; "
                                      "RandomDiffeomorphism and InvertDiffeomorphism, swept here, run it with one")},
        {"EnsureExplicitMask", {{}, {}, {maskedItem}}},
        {"ExtractRandomSubset",
         {{{"subset_size", "2"}, {"keep_order", "false"}}, {}, {framesItem}, V{{"subset", {"[1]"}}}}},
        {"ExtractSubset", {{{"subset", "[0]"}}}},
        {"ForegroundGuidedLabelUpsampling",
         {{{"apply_to", "[image, label]"}},
          {},
          {probabilitiesItem},
          V{{"output_field", {"upsampled"}},
            {"boundary_refinement_add_only", {"[1]"}},
            {"apply_to", {"[label, image]"}}}}},
        {"GammaCorrection", {{{"gamma", "2"}}}},
        {"GenerateRandomKeypoints", {{}, {}, images, V{{"output_field_name", {"drawn"}}}}},
        {"HighPass", {{{"half_kernel_size", "1"}}}},
        {"ImageMath",
         {{{"formula", "image = image * 2 + 1"}, {"meta_data_from", "image"}},
          {},
          both,
          V{{"formula", {"image = image + 2"}}, {"meta_data_from", {"label"}}}}},
        {"ImageMatting", {{{"img_size", "4"}, {"kernel_size", "3"}, {"epsilon", "0.1"}}, {}, {guidedItem}}},
        {"Inverse",
         {{{"target_identifier", "pad"}},
          "- Pad: {pad_size_x: [1, 1], record_identifier: pad}\n- Clip: {min: 0, max: 1, record_identifier: clip}\n",
          both,
          V{{"target_identifier", {"clip"}}}}},
        {"KeepLargestComponent", {{}, {}, both}},
        {"KeypointsFromBlobs",
         withModes({{},
                    {},
                    {blobsItem},
                    V{{"keypoints_field_name", {"found"}},
                      // Above both blobs' peaks; blobs closer than the distance; above every cluster's weight.
                      {"blob_intensity_cutoff", {"1.5"}},
                      {"min_cluster_distance", {"3"}},
                      {"min_cluster_weight", {"100"}},
                      {"max_internal_clusters", {"1"}}}},
                   {{{"keypoint_extraction_mode", "1"}},
                    {{"keypoint_extraction_mode", "2"}},
                    {{"keypoint_extraction_mode", "2"}, {"run_smoothing", "true"}}})},
        {"LinearIntensityMapping", {{{"factor", "2"}, {"bias", "0.5"}}}},
        {"MRIBiasFieldGeneration",
         {{{"length_scale_mm", "10"},
           {"field_amplitude", "0.1"},
           {"center", "[0.5, 0.5, 0.5]"},
           {"distance_scaling", "[1, 1, 1]"},
           {"invert_field", "false"},
           {"output_is_field", "false"}},
          {},
          both,
          // Scalings are taken relative to their mean: another one has other proportions.
          V{{"distance_scaling", {"[1, 2, 1]"}}}}},
        {"InvertDiffeomorphism",
         {{},
          "- RandomDiffeomorphism: {max_abs_displacement: 1, velocity_field_resolution: [8, 8, 8], record_identifier: warp}\n"}},
        {"MRIBiasFieldCorrection",
         {{{"config_path", "SWEEP_MODEL"}, {"field_dimensions", "[8, 8, 8]"}},
          {},
          images,
          V{{"config_path", {"IDENTITY_MODEL"}}}}},
        {"MergeAsChannels",
         {{{"apply_to", "[image, label]"}, {"output_field", "merged"}}, {}, images, V{{"output_field", {"other"}}}}},
        {"MorphologicalFilter", {{{"op_size", "1"}, {"mode", "dilation"}}}},
        {"NormalizeMAD", {{}, {}, volume, V{{"selected_channels", {"[1]"}}, {"channels", {"[1]"}}}}},
        {"NormalizePercentile", {{{"min_percentile", "0.1"}, {"max_percentile", "0.9"}}}},
        {"OneHot", {{{"num_channels", "3"}}}},
        {"Pad",
         {{{"pad_size_x", "[1, 2]"}},
          {},
          both,
          V{{"padding_value", {"3"}},
            {"label_padding_mode", {"zero", "mirror", "clamp"}},
            {"label_padding_value", {"2"}}}}},
        {"PadDims",
         {{{"target_dims", "[10, 9, 6]"}},
          {},
          both,
          V{{"padding_value", {"3"}},
            {"label_padding_mode", {"zero", "mirror", "clamp"}},
            {"label_padding_value", {"2"}}}}},
        {"PadDimsToNextMultiple",
         {{{"dimension_divisor", "[3, 4, 3]"}},
          {},
          both,
          V{{"padding_value", {"3"}},
            {"label_padding_mode", {"zero", "mirror", "clamp"}},
            {"label_padding_value", {"2"}}}}},
        {"PolyCrop", {{{"points", "[[0.5, 0, 0], [0, 0.5, 0]]"}}}},
        {"RandomAddDegradedLabelAsChannel",
         {{{"blob_radius", "1"}},
          {},
          both,
          V{{"probability_invert", {"1"}},
            {"probability_no_blobs", {"1"}},
            {"dilation_range", {"[2, 2]"}},
            {"blob_coordinates", {"[[1, 1, 1]]"}}}}},
        {"RandomAddRandomNoise",
         {{{"type", "uniform"}, {"intensity_range", "[0, 1]"}}, {}, both, V{{"type", {"gaussian"}}}}},
        {"RandomAxisFlip", {{{"axes", "[x, y]"}}, {}, both, V{{"axes", {"[z]"}}}}},
        {"RandomAxisRotation",
         {{{"axes", "[z]"}, {"seed", "7"}}, {}, both, V{{"axes", {"[x]"}}, {"angles", {"[90]"}}}}},
        {"RandomChannelDropout",
         {{{"channel_drop_probability", "[0.9]"}}, {}, volume, V{{"selected_channels", {"[1]"}}}}},
        {"RandomCrop", {{{"crop_range", "[0.5, 0.5, 0.5]"}}}},
        {"RandomCropAroundLabelMap", {{{"reorder", "false"}}}},
        {"RandomCutOut",
         {{{"cutout_size_lower", "[2, 2, 2]"},
           {"cutout_size_upper", "[4, 4, 4]"},
           {"cutout_value_range", "[0, 1]"},
           {"cutout_number_range", "[1, 2]"}}}},
        {"RandomDeformation", {{{"num_subdivisions", "[2, 2, 1]"}, {"max_abs_displacement", "1"}}}},
        {"RandomDiffeomorphism",
         {{{"max_abs_displacement", "3"},
           {"velocity_field_resolution", "[0.5, 0.5, 0.5]"},
           {"smoothing_kernel_half_size", "[2, 2, 2]"}}}},
        {"RandomGammaCorrection", {{{"random_range", "0.4"}}}},
        {"RandomImageFromLabel",
         {{{"mean_range", "[0, 1]"},
           {"standard_dev_range", "[0, 1]"},
           {"output_field", "synth"},
           {"apply_to", "[label]"}},
          {},
          both,
          V{{"output_field", {"other"}}, {"apply_to", {"[image]"}}}}},
        {"RandomKeypointJitter", {{{"offset_std_dev", "1"}}}},
        {"RandomLinearIntensityMapping", {{{"random_range", "0.5"}}, {}, both, V{{"random_bias_range", {"[0.25]"}}}}},
        {"MarkAsTarget", {{{"apply_to", "[image]"}}}},
        {"UnmarkAsTarget", {{{"apply_to", "[label]"}}}},
        {"Remove", {{{"apply_to", "[points]"}}}},
        {"RecombinePatches", {{}, "- SplitIntoPatches: {patch_size: [5, 5, 4], patch_step_size: 0.6}\n", volume}},
        {"BakeDeformation",
         {{}, "- Deformation: {num_subdivisions: [1, 1, 0], displacements: [0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0]}\n"}},
        {"RandomMRIBiasFieldGeneration",
         {{{"output_is_field", "false"},
           {"center_beta_dist_params", "[1, 1]"},
           {"field_amplitude_random_range", "[0.2, 0.5]"},
           {"length_scale_mm_random_range", "[10, 40]"},
           {"distance_scaling_random_range", "[0.5, 1]"},
           {"invert_probability", "0.5"}}}},
        {"RandomPolyCrop",
         {{{"number_range", "[3, 5]"}, {"min_radius", "0.2"}},
          {},
          both,
          V{{"points", {"[[0.5, 0, 0], [0, 0.5, 0]]"}}}}},
        {"RandomResolutionReduction", {{{"max_spacing", "[2, 2, 2]"}}}},
        {"RandomRotation", {{{"angles_range", "[0, 0, 30]"}}}},
        {"RandomSmooth", {{{"half_kernel_bounds", "[0.5, 1.5]"}}, {}, volume}},
        {"RemoveMask", {{}, {}, {maskedItem}}},
        {"Rename",
         {{{"source", "[image]"}, {"target", "[renamed]"}},
          {},
          both,
          V{{"source", {"[label]"}}, {"target", {"[other]"}}}}},
        {"ReplaceLabelsValues",
         {{{"old_values", "[1]"}, {"new_values", "[3]"}}, {}, both, V{{"default_value", {"5"}}}}},
        {"Resample", {{{"resolution", "[2, 2, 2]"}}}},
        {"ResampleDims", {{{"target_dims", "[4, 4, 3]"}}}},
        {"ResampleKeepingAspectRatio",
         {{{"target_dim_x", "4"}, {"target_dim_y", "3"}, {"target_dim_z", "\"\""}, {"keep_aspect_ratio_wrt", "y"}},
          {},
          both,
          V{{"keep_aspect_ratio_wrt", {"x"}}, {"target_dim_z", {"2"}}}}},
        {"ResampleToInput", {{}, {}, {referencedItem}}},
        {"ResolutionReduction", {{{"target_spacing", "[2, 2, 2]"}}}},
        {"Rotation", {{{"angles", "[0, 0, 30]"}}}},
        {"RunModel", {{{"config_path", "SWEEP_MODEL"}}, {}, {modelItem}, V{{"config_path", {"IDENTITY_MODEL"}}}}},
        {"Scaling", {{{"scales", "[1.5, 1, 1]"}}}},
        {"SelectChannels", {{{"selected_channels", "[0]"}}, {}, volume, V{{"selected_channels", {"[1]"}}}}},
        {"SetModality", {{}, {}, both, V{{"modality", {"2"}}, {"label_names", {"[a, b]"}}}}},
        {"SetLabelModality", {{}, {}, both, V{{"modality", {"1"}}, {"label_names", {"[a, b]"}}}}},
        {"SetSpacing", {{{"spacing", "[2, 2, 2]"}}}},
        {"Smooth", {{{"half_kernel_size", "1"}}, {}, volume, V{{"half_kernel_size", {"[2, 2, 2]"}}}}},
        {"Softmax", {{{"apply_to", "[image]"}}, {}, volume}},
        {"SplitIntoPatches", {{{"patch_size", "[4, 4, 2]"}}, {}, both, V{{"roi_size", {"[3, 3, 2]"}}}}},
        {"StandardizeImageAxes", {{}, {}, both, V{{"coordinate_system", {"RAS"}}}}},
        {"TemplateInpainting",
         {{{"template_path", "TEMPLATE"}, {"template_rotation", "[0, 0, 0]"}, {"template_translation", "[0, 0, 0]"}},
          {},
          images,
          V{{"template_path", {"OTHER_TEMPLATE"}}}}},
        {"RandomTemplateInpainting",
         {{{"template_paths", "[TEMPLATE]"},
           {"rotation_range", "[0, 0, 0]"},
           {"translation_range", "[0, 0, 0]"},
           {"template_mult_factor_range", "[1, 1]"}},
          {},
          images,
          V{{"template_paths", {"[OTHER_TEMPLATE]"}}, {"template_path", {"OTHER_TEMPLATE"}}}}},
        {"Threshold", {{{"value", "0.5"}}}},
        {"UndoPadding",
         {{{"target_identifier", "pad"}},
          "- Pad: {pad_size_x: [1, 1], record_identifier: pad}\n- Pad: {pad_size_y: [1, 0], record_identifier: again}\n",
          both,
          V{{"target_identifier", {"again"}}}}},
        // Also with a list of no steps, which runs nothing and which `keys` prints as that list (a RandomChoice of
        // none chooses no step, and fails every item).
        {"Sequence", withModes({{{"operations", "[{Clip: {min: 0, max: 1}}]"}}}, {{{"operations", "[]"}}})},
        {"RandomChoice",
         {{{"operations", "[{AxisFlip: {axes: [x]}}, {AxisFlip: {axes: [y]}}]"}},
          {},
          both,
          V{{"operation_weights", {"[0.9, 0.1]"}}}}},
        // Regions larger than the images, which their padding fills.
        {"DefaultROISampler", {{{"dimension_divisor", "3"}}}},
        {"RandomROISampler", {{{"roi_size", "[9, 8, 1]"}}}},
        {"CenterROISampler", {{{"roi_size", "[9, 8, 1]"}}}},
        {"SplitROISampler", {{{"roi_size", "[9, 8, 1]"}}}},
        {"LabelROISampler", {{{"roi_size", "[9, 8, 1]"}}, {}, both, V{{"labels_values", {"[2]"}}}}},
        // Several samples of two single-frame items, with flips: every draw of a sample moves those after it. Alone,
        // one sample without flips: nothing draws after the turn and the scaling.
        {"OrientedROISampler",
         withAlone({{{"roi_size", "[4, 4, 2]"},
                     {"roi_spacing", "[1, 1, 1]"},
                     {"num_samples", "3"},
                     {"random_flipping_probability", "[0.5, 0.5, 0.5]"}},
                    {},
                    singleFrames,
                    // Scaling ranges on both sides of 0 and, for the logarithmic scaling, of 1.
                    V{{"random_jitter_range", {"[2, 2, 2]"}},
                      {"random_scaling_range", {"[-0.5, -0.5, -0.5]", "[0.5, 0.5, 0.5]", "[1.5, 1.5, 1.5]"}}}},
                   {{{"num_samples", "1"}, {"random_flipping_probability", "[0, 0, 0]"}},
                    {{"num_samples", "1"},
                     {"random_flipping_probability", "[0, 0, 0]"},
                     {"random_scaling_logarithmic", "true"}}})},
    };
    return table;
}

/// What the operation of that name needs to run (nothing where the table has no row for it).
const Needs& needsOf(const std::string& name)
{
    static const Needs none;
    const auto found = needs().find(name);
    return found == needs().end() ? none : found->second;
}

/// Values of the keys that every operation reads by its own code, which their shapes alone do not give.
const std::map<std::string, std::vector<std::string>>& keysReadByCodeValues()
{
    static const std::map<std::string, std::vector<std::string>> table = {
        {"device", {"ForceCPU", "GPUIfOpenGl"}},
        {"seed", {"2", "3", "5"}},
        {"apply_to", {"[label]", "[image]"}},
        {"processing_policy", {"0", "1", "2"}},
        {"process_label", {"1"}},
        {"phase", {"validation"}},
        {"operations", {"[{Clip: {min: 0.5, max: 1}}]"}},
        // A draw that the step never passes.
        {"probability", {"0"}},
    };
    return table;
}

/// The seed of every run: the random operations draw the same with the same seed.
const Settings& seeded()
{
    static const Settings settings = {{"seed", "1"}};
    return settings;
}

/// The key of the phase of the first of the nested steps (under "operations"), which the sweep gives as a key of the
/// step around them.
const std::string nestedPhaseKey = "phase of the first nested step";

/// The settings as a sequence file gives them: a phase of the first nested step stands in its block.
Settings rendered(const Settings& settings)
{
    const std::string* phase = settings.find(nestedPhaseKey);
    const std::string* steps = settings.find("operations");
    if (!phase || !steps)
        return settings;
    Settings result = settings;
    result.remove(nestedPhaseKey);
    std::string text = *steps;
    if (const size_t end = text.find("}}"); end != std::string::npos)
        text.insert(end, ", phase: " + *phase);
    result.set("operations", text);
    return result;
}

/// The mark between the passes of a run of several in the fingerprint.
const std::string passMark = "|pass restarted|";

/// Runs the sequence of the text on the items, in one stream of random numbers or (`alone`) each item by a sequence
/// made anew, whose stream no other item moves; with `outerSeed`, the sequence seeds its operations with it first, as
/// `process --seed` does. With several `passes`, the seeds of the operations are restarted before each later pass
/// (as a loader's reinit restarts them), and the passes' fingerprints stand one after the other, each after passMark.
Outcome runStepsText(const std::string& text, const std::vector<Fixture>& fixtures, bool alone = false,
                     std::optional<uint32_t> outerSeed = std::nullopt, int passes = 1)
{
    Outcome outcome;
    outcome.messages = messagesOf([&] {
        const auto tree = PropertiesYAML::createFromString(text);
        if (!tree)
        {
            outcome.refusal = "the YAML text does not read: " + text;
            return;
        }
        auto sequence = OperationsSequence::fromProperties(*tree);
        if (!sequence || !sequence->status().ok())
        {
            outcome.refusal = sequence ? sequence->status().message.value_or("") : "no sequence";
            return;
        }
        // Seeded as `process --seed` seeds it, which refuses the seed that a strict operation takes no effect from.
        if (outerSeed)
            try
            {
                sequence->setOperationSeeds(*outerSeed);
            }
            catch (const std::exception& e)
            {
                outcome.refusal = e.what();
                return;
            }
        outcome.made = true;
        for (size_t k = 0; k < fixtures.size() * static_cast<size_t>(passes); ++k)
        {
            if (k > 0 && k % fixtures.size() == 0)
            {
                try
                {
                    sequence->resetOperationSeeds();
                }
                catch (const std::exception& e)
                {
                    outcome.fingerprint += std::string("|restart threw ") + e.what();
                    outcome.failures += std::string(e.what()) + "; ";
                    break;
                }
                outcome.fingerprint += passMark;
            }
            // Made again as it was, it logs again what it logged: those messages are not the item's.
            if (alone && k > 0)
                messagesOf([&] { sequence = OperationsSequence::fromProperties(*tree); });
            DataItem item = fixtures[k % fixtures.size()]();
            try
            {
                const Status status = sequence->process(item, Phase::Training);
                if (status.ok())
                {
                    outcome.fingerprint += fingerprint(item);
                    outcome.ran = true;
                    continue;
                }
                outcome.fingerprint += "|failed " + status.message.value_or("");
                std::string message = status.message.value_or("");
                std::replace(message.begin(), message.end(), '\n', ' ');
                outcome.failures += message + "; ";
            }
            catch (const std::exception& e)
            {
                outcome.fingerprint += std::string("|threw ") + e.what();
                outcome.failures += std::string(e.what()) + "; ";
            }
        }
    });
    return outcome;
}

/// The step of the operation with the settings, as a sequence file lists it.
std::string stepText(const std::string& name, const Settings& given)
{
    return "- " + name + ":\n" + rendered(given).yamlLines("    ");
}

/// Runs the step (the text of a sequence file's step) after those that the operation needs before it, on its items
/// or, by name, on another input of operations: "alone" (its items, each by a stream of its own), "files" (its items,
/// with the files that the run writes), "under an outer seed" (its items, the sequence seeding its operations with 3)
/// or one of namedInputs().
Outcome runStepOn(const Needs& need, const std::string& step, const std::string& input)
{
    if (input.empty() || input == "alone")
        return runStepsText(withPaths(need.before + step), need.fixtures, input == "alone");
    if (input == "under an outer seed")
        return runStepsText(withPaths(need.before + step), need.fixtures, false, 3);
    // The files that the run writes, beside what it gives.
    if (input == "files")
    {
        Outcome outcome;
        const std::string files =
            filesWrittenBy([&] { outcome = runStepsText(withPaths(need.before + step), need.fixtures); });
        outcome.fingerprint += files;
        return outcome;
    }
    const auto found = namedInputs().find(input);
    if (found == namedInputs().end())
        throw std::runtime_error("no input of operations is named " + input);
    if (found->second.recorded)
        TestSupport::RecordingConvolutionalCRF::reset();
    Outcome outcome = runStepsText(withPaths(found->second.before.value_or(need.before) + step), found->second.fixtures);
    if (found->second.recorded)
        outcome.fingerprint +=
            "|received " + PropertiesYAML::saveToString(TestSupport::RecordingConvolutionalCRF::record().properties);
    return outcome;
}

/// The operation of that name made with the settings (null where it is not made), and the block it was made from.
std::pair<std::unique_ptr<Operation>, Properties> madeWith(const std::string& name, const Settings& settings);

/// The operation made last by madeOnce, and for which settings: let go of as the sweep of operations ends.
struct LastMade
{
    std::string id;
    std::shared_ptr<Operation> operation;
    Properties block;
};
LastMade& lastMade()
{
    static LastMade last;
    return last;
}

/// The same, kept for the last settings asked for: what `keys` prints is asked of one object several times in a row.
std::pair<std::shared_ptr<Operation>, const Properties*> madeOnce(const std::string& name, const Settings& settings)
{
    LastMade& last = lastMade();
    const std::string id = name + "|" + settings.text();
    if (id != last.id || !last.operation)
    {
        auto [operation, block] = madeWith(name, settings);
        last.operation = std::move(operation);
        last.block = std::move(block);
        last.id = id;
    }
    return {last.operation, &last.block};
}

std::pair<std::unique_ptr<Operation>, Properties> madeWith(const std::string& name, const Settings& settings)
{
    const Settings given = rendered(settings);
    const std::string text = "{" + [&] {
        std::vector<std::string> parts;
        for (const auto& [key, value] : given.entries())
            parts.push_back(key + ": " + value);
        return fmt::format("{}", fmt::join(parts, ", "));
    }() + "}";
    const auto block = PropertiesYAML::createFromString(withPaths(text));
    std::unique_ptr<Operation> operation;
    messagesOf([&] {
        if (block)
            operation = findOperationFactory(name)->create(name, std::optional<const Properties>(*block));
    });
    return {std::move(operation), block ? *block : Properties()};
}

/// The keys that `keys` prints as not used for the operation: those that take effect in no state of it (of its own
/// conditions, not of the steps that it runs).
std::vector<std::string> printedUnusedOf(const Operation& operation)
{
    std::vector<std::string> unused;
    for (const EffectCondition& condition : operation.effectConditions())
        if (condition.never)
            unused.push_back(condition.key);
    return unused;
}

/// What `keys` prints for the operation made from the block, as the step of a sequence file.
std::string printedText(const std::string& name, const Operation& operation, const Properties& block)
{
    return listedBlock(name, operation.configurationToGiveBack(block), {}, operation.keyNotes(block));
}

/// The lines of the text (without their ends).
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/// Where what `keys` prints for the operation made with the settings as the one step of a Sequence and of a
/// RandomChoice is not what it prints for the operation alone, a level deeper (but for its phase, which a nested step
/// does not use): what it prints alone, given back, gives what the settings give. The step around it holds the
/// operation made, as it holds the one that it makes from the step's block.
std::vector<std::string> nestedPrintingFaults(const std::string& name, const Settings& settings)
{
    std::vector<std::string> faults;
    const auto [operation, made] = madeOnce(name, settings);
    if (!operation)
        return faults;
    const Properties& block = *made;
    const std::string printedAlone = printedText(name, *operation, block);
    std::vector<std::string> alone;
    for (const std::string& line : linesOf(printedAlone))
        if (line.rfind("    phase:", 0) != 0)
            alone.push_back(line);
    // A step of no keys but its phase is its name alone.
    if (alone.size() == 1 && !alone.front().empty() && alone.front().back() == ':')
        alone.front().pop_back();
    Properties step = block;
    step.setName(name);
    Properties around;
    around.addSubProperties("operations")->addSubProperties(step);
    const SequenceOperation sequence(std::vector<std::shared_ptr<Operation>>{operation});
    const RandomChoiceOperation choice(std::vector<std::shared_ptr<Operation>>{operation});
    for (const auto& [outer, holder] : {std::pair<const char*, const Operation*>{"Sequence", &sequence},
                                        std::pair<const char*, const Operation*>{"RandomChoice", &choice}})
    {
        const std::string text = printedText(outer, *holder, around);
        const std::vector<std::string> lines = linesOf(text);
        std::vector<std::string> nested;
        const auto list = std::find_if(lines.begin(), lines.end(),
                                       [](const std::string& line) { return line.rfind("    operations:", 0) == 0; });
        for (auto line = list == lines.end() ? lines.end() : list + 1; line != lines.end(); ++line)
            nested.push_back(line->rfind("        ", 0) == 0 ? line->substr(8) : "(not nested) " + *line);
        if (nested != alone)
            faults.push_back(fmt::format("what keys prints for {} as a step of {} is not what it prints for it alone "
                                         "({}: {})",
                                         name, outer, printedAlone, text));
    }
    return faults;
}

/// The keys of the operation made with the settings, and their values.
std::vector<SweptKey> keysOf(const std::string& name, const Settings& base, const Needs& need, std::string& fault)
{
    const auto [operation, block] = madeWith(name, base);
    if (!operation)
    {
        fault = fmt::format("operation {} cannot be made with {}", name, base.text());
        return {};
    }
    const Properties written = operation->configuration();
    std::vector<SweptKey> keys;
    std::set<std::string> seen;
    const auto valuesOf = [&](const std::string& key, std::vector<std::string> derived) {
        if (const auto given = need.values.find(key); given != need.values.end())
            return given->second;
        if (const auto common = keysReadByCodeValues().find(key); common != keysReadByCodeValues().end())
            return common->second;
        return derived;
    };
    for (const ParameterBase* parameter : operation->parameters())
    {
        if (!seen.insert(parameter->name()).second)
            continue;
        const std::string what = parameter->valueDescription();
        const bool optionalAbsent = !parameter->holdsOptionalValue() && written.paramText(parameter->name()) &&
                                    written.paramText(parameter->name())->empty();
        const bool mode = what == "true or false" || written.paramAttribute(parameter->name(), "values") ||
                          optionalAbsent;
        keys.push_back({parameter->name(), valuesOf(parameter->name(), derivedValues(*parameter, written)), mode});
    }
    // The older names of its parameters are keys that it reads, as the names are: they are swept in the base settings
    // with the values of their names.
    const auto withOlderNames = [&](const ParameterBase& parameter, const std::vector<std::string>& values) {
        for (const std::string& old : parameter.deprecatedNames())
            if (seen.insert(old).second)
                keys.push_back({old, values, false, false, true});
    };
    for (const ParameterBase* parameter : operation->parameters())
    {
        const auto own = std::find_if(keys.begin(), keys.end(),
                                      [&](const SweptKey& key) { return key.name == parameter->name(); });
        withOlderNames(*parameter, own == keys.end() ? std::vector<std::string>{} : own->values);
    }
    for (const KeyShape& key : operation->keysReadByCode(Properties()))
    {
        if (!seen.insert(key.key).second)
            continue;
        // The nested steps' phases are keys of the step around them, in each of its phases.
        if (key.key == "operations")
        {
            // Inside a step of every phase, a nested phase of every phase is what the nested step holds without it.
            SweptKey phase{nestedPhaseKey, {"always", "training", "training validation inference"}, false};
            // A list of no steps holds no nested phase.
            phase.holdsAlready = [](const Settings& mode, const std::string& value) {
                const std::string* own = mode.find("phase");
                const std::string* steps = mode.find("operations");
                return (steps && *steps == "[]") || (value != "training" && (!own || *own == "always"));
            };
            keys.push_back(phase);
        }
        // The keys of every operation select no mode of its own; a value that the operation holds already is none
        // to try.
        std::vector<std::string> values = valuesOf(key.key, derivedValues(key.what, written.paramText(key.key)));
        std::erase_if(values, [&](const std::string& value) {
            return written.paramText(key.key) == value ||
                   (key.key == "processing_policy" &&
                    value == std::to_string(static_cast<int>(operation->processingPolicy())));
        });
        // A seed is swept in every mode, whose draws it may seed or not.
        keys.push_back({key.key, std::move(values), false, key.key == "seed" || key.key == "apply_to",
                        key.key != "seed"});
    }
    // The keys that it hands on to the operation that it wraps, which reads them beside it (a random operation's inner
    // operation: those of the settings that its draws set anew among them), swept in the base settings.
    if (const Operation* wrapped = operation->wrappedOperation())
    {
        const Properties innerWritten = wrapped->configuration();
        for (const ParameterBase* parameter : wrapped->parameters())
        {
            std::vector<std::string> values = valuesOf(parameter->name(), derivedValues(*parameter, innerWritten));
            if (seen.insert(parameter->name()).second)
                keys.push_back({parameter->name(), values, false, false, true});
            withOlderNames(*parameter, values);
        }
    }
    return keys;
}

/// A phrase of the words that say when a setting takes effect, which names the values of a key of the object for which
/// it does: "<key> above <n>" or "<key> other than <n>" (of one of its numbers: "... on an axis"), where the words
/// before "above" are "only" for the setting itself ("scales only above 0 on an axis"). One that a "with" follows
/// ("above 1 with random_scaling_logarithmic: true") holds in a mode of its own, and is not one of them.
struct RangePhrase
{
    std::string key;
    bool above = true;
    double bound = 0.0;
};

std::vector<RangePhrase> rangePhrases(const std::string& words, const std::string& self,
                                      const std::vector<SweptKey>& keys)
{
    static const std::regex phrase(R"(([a-z_]+) (above|other than) (-?[0-9]+(?:\.[0-9]+)?)(?: on an axis)?(?! with))");
    std::vector<RangePhrase> found;
    for (auto at = std::sregex_iterator(words.begin(), words.end(), phrase); at != std::sregex_iterator(); ++at)
    {
        std::string key = (*at)[1];
        if (key == "only")
            key = self;
        else if (std::none_of(keys.begin(), keys.end(), [&](const SweptKey& swept) { return swept.name == key; }))
            continue;
        found.push_back({key, (*at)[2] == "above", std::stod((*at)[3])});
    }
    return found;
}

/// Whether one of the numbers of the value (a YAML text) is above the bound, or other than it.
bool holds(const RangePhrase& phrase, const std::string& value)
{
    std::string word;
    bool any = false;
    for (char c : value + " ")
    {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '[' || c == ']')
        {
            if (!word.empty())
            {
                const double number = std::stod(word);
                any = any || (phrase.above ? number > phrase.bound : number != phrase.bound);
            }
            word.clear();
        }
        else
            word += c;
    }
    return any;
}

/// Where the words that `keys` prints for when a setting of an operation that draws random numbers takes effect name
/// values of a range or a chance of it ("used only with random_shearing_range other than 0 on an axis"), they hold at
/// every value of that key, below 0 included: in every mode in which the setting takes effect (its value changes the
/// result, and no warning names it as doing nothing of what it names), each of them holds, and a warning that names it
/// says of the values it holds what holds of them ("without 'random_rotation_range' other than 0 on an axis" where none
/// is). The key of each phrase is given values below, at and above its bound, the keys of the others one that meets
/// theirs. Beside them, each chance of one part of what the operation draws ("random_shearing_probability", named
/// "<part>_probability") is given 0, a value below 0 and 1, with every phrase met: where the words all hold, the
/// setting takes effect or a warning names it; so do the settings of that part ("random_shearing_range"). The chance
/// of the whole step ("probability") is not one of them.
void checkConditionsOverRanges(const Subject& subject, Report& report)
{
    const auto [operation, block] = madeOnce(subject.name, subject.base);
    if (!operation)
        return;
    const Properties written = operation->configuration();
    std::map<std::string, Outcome> runs;
    const auto run = [&](const Settings& settings) -> const Outcome& {
        const std::string id = settings.text();
        auto found = runs.find(id);
        if (found == runs.end())
        {
            ++report.pairs;
            found = runs.emplace(id, subject.run(settings)).first;
        }
        return found->second;
    };
    // The value of the key, of the shape of its own: one number for each of those it holds.
    const auto valueOf = [&](const std::string& key, double number) {
        const std::string text = written.paramText(key).value_or(std::string());
        const size_t count = static_cast<size_t>(std::count(text.begin(), text.end(), ' ')) + (text.empty() ? 0 : 1);
        if (count <= 1)
            return fmt::format("{}", number);
        std::vector<std::string> numbers(count, fmt::format("{}", number));
        return fmt::format("[{}]", fmt::join(numbers, ", "));
    };
    static const std::regex without(R"(without '([a-z_]+)' (above|other than) (-?[0-9]+(?:\.[0-9]+)?))");
    const std::string who = subject.family + " " + subject.name;
    const std::string suffix = "_probability";
    std::vector<std::string> chances;
    for (const ParameterBase* parameter : operation->parameters())
        if (const std::string& name = parameter->name();
            name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            chances.push_back(name);
    // A warning that names the setting says of the values that the settings hold what holds of them.
    const auto checkMessagesOf = [&](const Outcome& with, const Settings& given, const std::string& key) {
        for (const std::string& message : with.messages)
        {
            if (message.find("Parameter '" + key + "'") == std::string::npos)
                continue;
            std::smatch said;
            if (!std::regex_search(message, said, without))
                continue;
            const std::string* held = given.find(said[1]);
            if (held && holds({said[1], said[2] == "above", std::stod(said[3])}, *held))
                report.printedButUntrue.push_back(fmt::format("{} with {}: a warning says what does not hold of "
                                                              "'{}': {}",
                                                              who, given.text(), std::string(said[1]), message));
        }
    };
    for (const EffectCondition& condition : operation->effectConditions())
    {
        const auto swept = std::find_if(subject.keys.begin(), subject.keys.end(),
                                        [&](const SweptKey& key) { return key.name == condition.key; });
        const std::vector<RangePhrase> phrases = rangePhrases(condition.when, condition.key, subject.keys);
        if (swept == subject.keys.end() || swept->values.empty() || phrases.empty())
            continue;
        for (const RangePhrase& varied : phrases)
            for (const double offset : {-0.5, 0.0, 0.5, 1.5})
            {
                Settings mode = subject.base;
                for (const RangePhrase& other : phrases)
                    if (other.key != varied.key)
                        mode.set(other.key, valueOf(other.key, other.bound + 0.5));
                const std::string value = valueOf(varied.key, varied.bound + offset);
                Settings reference = mode;
                Settings given = mode;
                if (varied.key == condition.key)
                    given.set(varied.key, value);
                else
                {
                    reference.set(varied.key, value);
                    given = reference.with({{condition.key, swept->values.front()}});
                }
                const Outcome& baseline = run(reference);
                const Outcome& with = run(given);
                if (!baseline.made || !baseline.ran || !with.made || !with.ran)
                    continue;
                const bool takesEffect = with.fingerprint != baseline.fingerprint &&
                                         !namedAsDoingNothing(with, condition.key);
                if (takesEffect && !std::all_of(phrases.begin(), phrases.end(), [&](const RangePhrase& phrase) {
                        const std::string* held = given.find(phrase.key);
                        return held && holds(phrase, *held);
                    }))
                    report.printedButUntrue.push_back(fmt::format(
                        "{}: keys prints '{}: {}', which does not hold with {}, where '{}' takes effect ({})", who,
                        condition.key, condition.when, given.text(), condition.key, swept->values.front()));
                checkMessagesOf(with, given, condition.key);
            }
        // Every phrase met, each chance at its edges.
        for (const std::string& chance : chances)
            for (const char* edge : {"0", "-0.5", "1"})
            {
                if (chance == condition.key)
                    continue;
                Settings reference = subject.base;
                for (const RangePhrase& phrase : phrases)
                    if (phrase.key != condition.key)
                        reference.set(phrase.key, valueOf(phrase.key, phrase.bound + 0.5));
                reference.set(chance, valueOf(chance, std::stod(edge)));
                const bool ownPhrase = std::any_of(phrases.begin(), phrases.end(), [&](const RangePhrase& phrase) {
                    return phrase.key == condition.key;
                });
                // A setting that its own words bound is given a value beyond the bound, the others the sweep's.
                const Settings given =
                    reference.with({{condition.key, ownPhrase ? valueOf(condition.key, 1.5) : swept->values.front()}});
                if (ownPhrase)
                    reference.remove(condition.key);
                const Outcome& baseline = run(reference);
                const Outcome& with = run(given);
                if (!baseline.made || !baseline.ran || !with.made || !with.ran)
                    continue;
                if (!std::all_of(phrases.begin(), phrases.end(), [&](const RangePhrase& phrase) {
                        const std::string* held = given.find(phrase.key);
                        return held && holds(phrase, *held);
                    }))
                    continue;
                if (with.fingerprint == baseline.fingerprint && !namedAsDoingNothing(with, condition.key))
                    report.printedButUntrue.push_back(
                        fmt::format("{}: keys prints '{}: {}', which holds with {}, where '{}' changes nothing and "
                                    "no warning names it",
                                    who, condition.key, condition.when, given.text(), condition.key));
                checkMessagesOf(with, given, condition.key);
            }
    }
    // The settings of a chance's own draws ("random_rotation_range" and "random_rotation_distribution" of
    // "random_rotation_probability") that declare no condition: at each edge of the chance they act or are named.
    const std::vector<EffectCondition> conditions = operation->effectConditions();
    for (const std::string& chance : chances)
    {
        const std::string stem = chance.substr(0, chance.size() - suffix.size() + 1);
        for (const SweptKey& key : subject.keys)
        {
            if (key.name == chance || key.name.rfind(stem, 0) != 0 || key.values.empty() ||
                std::any_of(conditions.begin(), conditions.end(),
                            [&](const EffectCondition& condition) { return condition.key == key.name; }))
                continue;
            for (const char* edge : {"0", "-0.5", "1"})
            {
                const Settings reference = subject.base.with({{chance, valueOf(chance, std::stod(edge))}});
                const Outcome& baseline = run(reference);
                const Outcome& with = run(reference.with({{key.name, key.values.front()}}));
                if (baseline.made && baseline.ran && with.made && with.ran &&
                    with.fingerprint == baseline.fingerprint && !namedAsDoingNothing(with, key.name))
                    report.silent.push_back({subject.family,
                                             subject.name,
                                             key.name,
                                             key.values.front(),
                                             fmt::format("{}: {}", chance, edge),
                                             {reference},
                                             {""}});
            }
        }
    }
}

/// Every operation that runs steps of its own (those that it lists under "operations"), its one step a random operation
/// with a seed of its own, in a sequence that seeds its operations from outside (`process --seed`): where the step's
/// seed changes nothing, the outer seed reached it, and a warning names the step as seeded anew, as the sequence names
/// its own operations; where it changes the result, no warning says so.
void sweepNestedSeedsUnderAnOuterSeed(Report& report)
{
    const std::string nested = "RandomAddRandomNoiseOperation";
    for (const std::string& name : getCppOperationFactory()->availableTypes())
    {
        const Needs& need = needsOf(name);
        if (!swept(name) || !need.unrunnable.empty())
            continue;
        const Settings base = seeded().with(need.base);
        const auto made = madeWith(name, base).first;
        if (!made || made->nestedOperations().empty())
            continue;
        // The seeded step is its step, or the step of a Sequence that is its step.
        for (const bool deeper : {false, true})
        {
            std::vector<Outcome> runs;
            for (const char* seed : {"2", "5"})
            {
                std::string step =
                    fmt::format("{{RandomAddRandomNoise: {{type: uniform, intensity_range: [0, 5], seed: {}}}}}", seed);
                if (deeper)
                    step = "{Sequence: {operations: [" + step + "]}}";
                const std::string text = stepText(name, base.with({{"operations", "[" + step + "]"}}));
                runs.push_back(runStepOn(need, text, "under an outer seed"));
                ++report.pairs;
            }
            if (!runs[0].made || !runs[0].ran)
            {
                report.faults.push_back(fmt::format("operation {} with a seeded step cannot run: {}{}", name,
                                                    runs[0].refusal, runs[0].failures));
                continue;
            }
            const bool named =
                std::any_of(runs[1].messages.begin(), runs[1].messages.end(), [&](const std::string& text) {
                    return text.find(nested + " was already seeded with a different value") != std::string::npos;
                });
            const std::string key = deeper ? "the seed of the step of a Sequence that is its step, under a seed of the "
                                             "sequence"
                                           : "the seed of its step under a seed of the sequence";
            // The step strict about unexpected behaviour refuses its own seed that the outer one replaces, and keeps
            // one that acts.
            {
                std::string step = "{RandomAddRandomNoise: {type: uniform, intensity_range: [0, 5], seed: 5, "
                                   "error_on_unexpected_behaviour: true}}";
                if (deeper)
                    step = "{Sequence: {operations: [" + step + "]}}";
                const Outcome strict = runStepOn(need, stepText(name, base.with({{"operations", "[" + step + "]"}})),
                                                 "under an outer seed");
                ++report.pairs;
                const bool refused = !strict.made || !strict.ran;
                if (runs[0].fingerprint == runs[1].fingerprint && named && !refused)
                    report.faults.push_back(fmt::format(
                        "operation {}: {}, replaced and named, is not refused by the strict step", name, key));
                else if (runs[0].fingerprint != runs[1].fingerprint &&
                         (refused || strict.fingerprint != runs[1].fingerprint))
                    report.faults.push_back(fmt::format("operation {}: {}, which acts, is refused or changed by the "
                                                        "strict step: {}{}",
                                                        name, key, strict.refusal, strict.failures));
            }
            if (runs[0].fingerprint == runs[1].fingerprint && !named)
                report.silent.push_back({"operation", name, key, "5", "a sequence that seeds it", {base}, {""}});
            else if (runs[0].fingerprint != runs[1].fingerprint && named)
                report.namedButChanged.push_back(
                    fmt::format("operation {}: {} is named as seeded anew, yet changes the result", name, key));
        }
    }
}

/// The step of the operation with the settings, one, two or three deep: alone, the one step of a Sequence, or that of a
/// Sequence that is the one step of a RandomChoice; `holderKeys` (as "seed: 7, ") are given to the steps around it.
std::string stepTextComposed(const std::string& name, const Settings& settings, int depth,
                             const std::string& holderKeys = {})
{
    if (depth <= 1)
        return stepText(name, settings);
    std::string step = "{" + name + ": {" + rendered(settings).text() + "}}";
    step = "{Sequence: {" + holderKeys + "operations: [" + step + "]}}";
    if (depth == 3)
        step = "{RandomChoice: {" + holderKeys + "operations: [" + step + "]}}";
    return "- " + step.substr(1, step.size() - 2) + "\n";
}

/// The keys that the operation hands on to the one that it wraps, which reads them beside it (a random operation's
/// inner operation, the settings that its draws set anew among them), given to it two and three deep as alone
/// (stepTextComposed): what a value does alone it does there, so that a value that changes nothing without a word
/// there is one that acts or is named alone, and none that a warning names as without effect changes the result.
void sweepKeysOfTheWrappedOperationComposed(const Subject& subject, const Needs& need, Report& report)
{
    const auto made = madeWith(subject.name, subject.base).first;
    const Operation* wrapped = made ? made->wrappedOperation() : nullptr;
    if (!wrapped)
        return;
    std::set<std::string> inner;
    for (const ParameterBase* parameter : wrapped->parameters())
    {
        inner.insert(parameter->name());
        inner.insert(parameter->deprecatedNames().begin(), parameter->deprecatedNames().end());
    }
    const auto run = [&](const Settings& settings, int depth) {
        ++report.pairs;
        return runStepOn(need, stepTextComposed(subject.name, settings, depth), {});
    };
    const auto told = [](const Outcome& with, const Outcome& without, const std::string& key) {
        return std::any_of(with.messages.begin(), with.messages.end(), [&](const std::string& message) {
            return names(message, key) ||
                   std::find(without.messages.begin(), without.messages.end(), message) == without.messages.end();
        });
    };
    const Outcome references[] = {run(subject.base, 1), run(subject.base, 2), run(subject.base, 3)};
    for (int depth = 2; depth <= 3; ++depth)
        if (!references[depth - 1].made || !references[depth - 1].ran)
            report.faults.push_back(fmt::format("operation {} cannot run {} deep: {}{}", subject.name, depth,
                                                references[depth - 1].refusal, references[depth - 1].failures));
    for (const SweptKey& key : subject.keys)
    {
        if (!inner.count(key.name) || key.values.empty())
            continue;
        const std::string& value = key.values.front();
        const Settings given = subject.base.with({{key.name, value}});
        const Outcome alone = run(given, 1);
        const bool silentAlone = alone.made && alone.fingerprint == references[0].fingerprint &&
                                 !told(alone, references[0], key.name);
        for (int depth = 2; depth <= 3; ++depth)
        {
            const Outcome& reference = references[depth - 1];
            if (!reference.made || !reference.ran)
                continue;
            const Outcome composed = run(given, depth);
            if (!composed.made)
                continue;
            const std::string where = depth == 2 ? "a Sequence" : "a Sequence in a RandomChoice";
            if (!silentAlone && composed.fingerprint == reference.fingerprint && !told(composed, reference, key.name))
                report.silent.push_back({"operation", subject.name, key.name, value, where, {subject.base}, {""}});
            if (composed.fingerprint != reference.fingerprint && namedWithoutEffect(composed, key.name))
                report.namedButChanged.push_back(fmt::format("operation {}: '{}: {}' in {} is named as without "
                                                             "effect, yet changes the result",
                                                             subject.name, key.name, value, where));
        }
    }
}

/// Every operation given an "apply_to" that names a field that its items do not hold ("nothere"), alone, beside
/// the fields that it names to act on and beside every field of the items: the field is named as the step runs,
/// wherever the step stands (alone, in a Sequence, in a Sequence in a RandomChoice), or "apply_to" as without effect,
/// and the step strict about unexpected behaviour refuses what it names.
void sweepMissingFieldsOfApplyTo(Report& report)
{
    const auto namesIt = [](const Outcome& run) {
        return namedWithoutEffect(run, "apply_to") ||
               std::any_of(run.messages.begin(), run.messages.end(), [](const std::string& message) {
                   return message.find("nothere") != std::string::npos ||
                          message.find("will not be applied to any field") != std::string::npos;
               });
    };
    static const std::set<std::string> emptyNotSwept = {
        "CropAroundLabelMap", "RandomCropAroundLabelMap", "BlobsFromKeypoints",
        "KeypointsFromBlobs", "SwapImageAndLabels",       "RunModel",
        "MarkAsTarget",       "UnmarkAsTarget",           "Remove"};
    // The items on which the run failed.
    const auto failedItems = [](const Outcome& run) {
        size_t count = 0;
        for (size_t at = run.failures.find("; "); at != std::string::npos; at = run.failures.find("; ", at + 2))
            ++count;
        return count;
    };
    for (const std::string& name : getCppOperationFactory()->availableTypes())
    {
        const Needs& need = needsOf(name);
        if (!swept(name) || !need.unrunnable.empty())
            continue;
        const Settings base = seeded().with(need.base);
        std::string acting = base.find("apply_to") ? *base.find("apply_to") : std::string("[image]");
        acting.insert(acting.size() - 1, ", nothere");
        // Beside every field of the items too, for the operations that need the label map to run at all.
        for (const std::string& applyTo :
             {std::string("[nothere]"), acting, std::string("[image, label, nothere]"), std::string("[]")})
            for (int depth = 1; depth <= 3; ++depth)
            {
                // A list of no names: the label map that CropAroundLabelMap crops whatever "apply_to" names is
                // cropped alone; MarkAsTarget, UnmarkAsTarget and Remove are made with it, and do nothing without a
                // field; the others read it as no "apply_to".
                if (applyTo == "[]" && emptyNotSwept.count(name))
                    continue;
                const Settings given = base.with({{"apply_to", applyTo}});
                const Outcome run = runStepOn(need, stepTextComposed(name, given, depth), {});
                const Outcome strict = runStepOn(
                    need, stepTextComposed(name, given.with({{"error_on_unexpected_behaviour", "true"}}), depth), {});
                report.pairs += 2;
                if (!run.made || !run.ran)
                    continue;
                const std::string where = fmt::format("operation {} 'apply_to: {}' {}", name, applyTo,
                                                      depth == 1   ? "alone"
                                                      : depth == 2 ? "in a Sequence"
                                                                   : "in a Sequence in a RandomChoice");
                if (!namesIt(run))
                    report.faults.push_back(where + ": no warning names the field that the items do not hold");
                else if (strict.made && failedItems(strict) <= failedItems(run))
                    report.faults.push_back(where + ": named, yet not refused by the strict step");
            }
    }
}
} // namespace

/// Every operation that draws random numbers, with a seed of its own, alone, the step of a Sequence and that of a
/// Sequence in a RandomChoice (the holders with a seed of their own or none), strict about unexpected behaviour or not,
/// and under an outer seed: a restart of the seeds (a loader's reinit) makes the next pass draw what the first drew.
void sweepRestartedSeedsRepeatThePass(Report& report)
{
    for (const std::string& name : getCppOperationFactory()->availableTypes())
    {
        const Needs& need = needsOf(name);
        if (!swept(name) || !need.unrunnable.empty())
            continue;
        const Settings base = seeded().with(need.base);
        if (const auto made = madeWith(name, base).first; !made || !made->drawsRandomNumbers())
            continue;
        // Its items of two dimensions flatten its grid in z for every later item until it is configured again, as
        // its rule says: the second pass over items of both kinds is not the first.
        if (name == "RandomDeformation")
            continue;
        for (int depth = 1; depth <= 3; ++depth)
            for (const char* holderSeed : {"", "seed: 7, "})
            {
                if (depth == 1 && *holderSeed)
                    continue;
                for (const bool strict : {false, true})
                    for (const std::optional<uint32_t> outer : {std::optional<uint32_t>(), std::optional<uint32_t>(3)})
                    {
                        const Settings given = strict ? base.with({{"error_on_unexpected_behaviour", "true"}}) : base;
                        const std::string step = stepTextComposed(name, given, depth, holderSeed);
                        const Outcome run = runStepsText(withPaths(need.before + step), need.fixtures, false, outer, 2);
                        ++report.pairs;
                        // A strict step refuses its own seed replaced from outside, as the pipeline does.
                        if (!run.made || !run.ran)
                            continue;
                        const size_t at = run.fingerprint.find(passMark);
                        const std::string where = fmt::format("operation {} {}{}{}{}", name,
                                                              depth == 1   ? "alone"
                                                              : depth == 2 ? "in a Sequence"
                                                                           : "in a Sequence in a RandomChoice",
                                                              *holderSeed ? " (the holders seeded)" : "",
                                                              strict ? ", strict" : "",
                                                              outer ? ", under an outer seed" : "");
                        if (at == std::string::npos)
                            report.faults.push_back(where + ": the restart of the seeds failed: " + run.failures);
                        else if (run.fingerprint.substr(0, at) != run.fingerprint.substr(at + passMark.size()))
                            report.faults.push_back(where + ": the pass after a restart of the seeds draws otherwise");
                    }
            }
    }
}

void sweepOperations(Report& report)
{
    for (const std::string& name : getCppOperationFactory()->availableTypes())
    {
        if (!swept(name))
            continue;
        const Needs& need = needsOf(name);
        if (!need.unrunnable.empty())
        {
            report.notRun.push_back("operation " + name + ": " + need.unrunnable);
            continue;
        }
        Subject subject;
        subject.family = "operation";
        subject.name = name;
        subject.base = seeded().with(need.base);
        std::string fault;
        subject.keys = keysOf(name, subject.base, need, fault);
        if (!fault.empty())
        {
            report.faults.push_back(fault);
            continue;
        }
        subject.run = [name, &need](const Settings& settings) {
            return runStepOn(need, stepText(name, settings), {});
        };
        subject.runOn = [name, &need](const Settings& settings, const std::string& input) {
            return runStepOn(need, stepText(name, settings), input);
        };
        subject.printedUnused = [name](const Settings& settings) {
            const auto made = madeOnce(name, settings);
            return made.first ? printedUnusedOf(*made.first) : std::vector<std::string>{};
        };
        // What `keys` prints for the operation, its steps' included, as it prints it.
        subject.runPrinted = [name, &need](const Settings& settings,
                                           const std::string& input) -> std::optional<Outcome> {
            const auto [operation, block] = madeOnce(name, settings);
            if (!operation)
                return std::nullopt;
            return runStepOn(need, printedText(name, *operation, *block), input);
        };
        subject.nestedPrintingFaults = [name](const Settings& settings) { return nestedPrintingFaults(name, settings); };
        subject.combinedModes = need.modes;
        if (const auto made = madeWith(name, subject.base).first; made && made->drawsRandomNumbers())
            for (const Settings& alone : need.alone)
                subject.modesOn.emplace_back("alone", alone);
        // A step of steps runs them in its own phases: a narrower one is a mode of theirs.
        if (std::any_of(subject.keys.begin(), subject.keys.end(),
                        [](const SweptKey& key) { return key.name == nestedPhaseKey; }))
            subject.combinedModes.push_back({{"phase", "training"}});
        sweep(subject, report);
        if (const auto made = madeOnce(name, subject.base).first; made && made->drawsRandomNumbers())
            checkConditionsOverRanges(subject, report);
        sweepKeysOfTheWrappedOperationComposed(subject, need, report);
    }
    sweepNestedSeedsUnderAnOuterSeed(report);
    sweepMissingFieldsOfApplyTo(report);
    sweepRestartedSeedsRepeatThePass(report);
    lastMade() = LastMade();
}

} // namespace Ravelith::ML::KeySweep
