#pragma once

#include <Ravelith/Algorithm/Algorithm.h>

#include <memory>
#include <vector>

namespace Ravelith {

class SharedImageSet;

/// Joins the channels of several image sets frame by frame: frame i of the output holds the channels of frame i
/// of the first set, then those of the second set, and so on. A set of one image serves every frame; the others
/// must all have the same number of images, and every image the same width, height and slice count.
///
/// When every input image has the same pixel type, shift and scale, the output keeps them and the stored values
/// are copied; otherwise the output is float holding the real values (shift 0, scale 1). The output set is a copy
/// of the first set without its images (name, modality, properties and components); each frame takes the
/// matrix, spacing and modality of the first set's image it came from.
///
/// Status 1 (Error) when the numbers of images or the grids do not fit, 2 (IncompleteInput) without input or
/// for an image without pixels; nothing is output then.
class MergeChannelsAlgorithm : public Algorithm
{
public:
    explicit MergeChannelsAlgorithm(std::vector<SharedImageSet*> inputs = {});
    ~MergeChannelsAlgorithm() override;

    /// Created on a data list of one or more image sets and nothing else, merged in list order.
    static bool createCompatible(const DataList& data, Algorithm** created);

    void setInputs(std::vector<SharedImageSet*> inputs) { m_inputs = std::move(inputs); }

    void compute() override;
    OwningDataList takeOutput() override;

private:
    std::vector<SharedImageSet*> m_inputs;
    std::unique_ptr<SharedImageSet> m_output;
};

} // namespace Ravelith
