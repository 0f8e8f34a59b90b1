#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <vector>

namespace Ravelith::ML {

/// Keeps the listed channels, in the listed order (repeats allowed), of images, vectors, and of every frame of
/// keypoint and box sets; tensors pass unchanged. The result is always a new element.
class SelectChannelsOperation : public Operation
{
public:
    explicit SelectChannelsOperation(const std::vector<int>& selectedChannels = {});
    ~SelectChannelsOperation() override;

    using Operation::process;
    /// Warns and leaves the item alone without a selection; refuses a negative index before anything runs.
    void process(DataItem& item) override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;
    std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> input) const override;
    std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> input) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> input) const override;

    /// The listed channels of every frame (frames, then channels, then the channel's contents).
    template <typename T>
    std::vector<std::vector<T>> selectChannelsPointsOrBoxes(const std::vector<std::vector<T>>& frames) const
    {
        const std::vector<unsigned long> list = indices();
        for (const auto& frame : frames)
            for (unsigned long index : list)
                if (index >= frame.size())
                    throwOperationError("Invalid channel selected ({" + std::to_string(index) + "})");
        std::vector<std::vector<T>> result;
        result.reserve(frames.size());
        for (const auto& frame : frames)
        {
            std::vector<T> channels;
            channels.reserve(list.size());
            for (unsigned long index : list)
                channels.push_back(frame[index]);
            result.push_back(std::move(channels));
        }
        return result;
    }

    AdvancedParameter<std::vector<int>, Operation> p_selectedChannels;

private:
    std::vector<unsigned long> indices() const;
};

} // namespace Ravelith::ML
