#pragma once

#include <Ravelith/Algorithm/Algorithm.h>

#include <memory>

namespace Ravelith {
class SharedImageSet;
template <typename T>
class TypedImage;
} // namespace Ravelith

namespace Ravelith::ML {

/// Appends position channels to every image of a set: the voxel coordinate normalised to [-1, 1) around the
/// image centre (three channels), or the normalised distance to the centre (one channel), times a scale. The
/// values depend only on the image size.
///
/// Status 2 without input (the earlier output stays), 0 after a run that gave an output, 1 when the merge gave
/// none (an input set without images).
class AddPositionAsChannelAlgorithm : public Algorithm
{
public:
    enum PositionInfo : int
    {
        PixelCoordinate = 0,
        DistanceToCenter = 1, ///< also every other value
    };

    /// The input is not owned and may be null.
    explicit AddPositionAsChannelAlgorithm(SharedImageSet* input);
    ~AddPositionAsChannelAlgorithm() override;

    /// Compatible with a data list of exactly one image set.
    static bool createCompatible(const DataList& data, Algorithm** created);

    void setInput(SharedImageSet* input) { m_input = input; }
    void setParameters(PositionInfo info, double scale);

    /// Reads "positionInfo" and "positionScale" when present; null changes nothing. A value that does not read (a
    /// scale that is not finite among them) is logged, recorded as the reason of a CreationFailure and keeps its
    /// member: false then.
    bool configure(const Properties* properties) override;
    using Configurable::configure;
    void configuration(Properties* properties) const override;
    using Configurable::configuration;

    void compute() override;
    OwningDataList takeOutput() override;

    int positionInfo() const { return m_positionInfo; }
    double positionScale() const { return m_positionScale; }

    /// The position image of an image of w x h x d voxels: float, 3 channels for PixelCoordinate, else 1;
    /// filled in parallel over the slices.
    static std::unique_ptr<TypedImage<float>> positionImage(int w, int h, int d, int info, double scale);

protected:
    /// The input's images with the position images appended as channels, image by image; null when the merge
    /// gives nothing.
    virtual std::unique_ptr<SharedImageSet> mergeChannels(SharedImageSet& input, SharedImageSet& positions) const;

private:
    SharedImageSet* m_input = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
    int m_positionInfo = PixelCoordinate;
    double m_positionScale = 1.0;
};

} // namespace Ravelith::ML
