/*
 * Writes zeros into the listed channels of the set's selected images, in the input set itself.
 * processImages checks the channel list against the whole set before it writes, so a refused index
 * leaves no image changed. Each image is then addressed through a channel view and assigned either
 * directly, when it stays on the GPU, or by a task in a thread pool that is awaited before the set
 * is returned.
 */
#include <RavelithML/operations/channels/ChannelDropoutOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/channels/ChannelDropoutOperationTrees.h>

#include <Ravelith/Core/Threading.h>
#include <Ravelith/Data/Selection.h>
#include <Ravelith/Image/ExprEngine.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

namespace Ravelith::ML {

ChannelDropoutOperation::ChannelDropoutOperation(const std::vector<int>& selectedChannels)
    : Operation("ChannelDropoutOperation", EverythingButLabels)
    , p_selectedChannels("selected_channels", {}, this)
{
    p_selectedChannels.setValue(selectedChannels);
    checkParams();
}

ChannelDropoutOperation::~ChannelDropoutOperation() = default;

void ChannelDropoutOperation::checkParams() const
{
    // Only the lower bound can be checked here; the upper one depends on the image and is checked
    // in processImages.
    for (int c : p_selectedChannels.value())
        if (c < 0)
            throwOperationError("Selected channels must be >= 0");
}

bool ChannelDropoutOperation::configure(const Properties& properties)
{
    const bool ok = Operation::configure(properties);
    checkParams();
    return ok;
}

std::shared_ptr<SharedImageSet> ChannelDropoutOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    const std::vector<int>& selection = p_selectedChannels.value();
    if (selection.empty())
        return input;
    // The list is public: an owner may have assigned a negative entry without configure.
    checkParams();
    // Covers every image, including those the selection skips further down: channel 3 is refused
    // as soon as one image has only 3 channels.
    for (int i = 0; i < input->size(); ++i)
    {
        const int channels = input->get(i)->descriptor().channels();
        for (int c : selection)
            if (c >= channels)
                throwOperationError(fmt::format("Invalid channel index selected ({}) for image with {} channels.", c,
                                                channels));
    }
    prepareInputForDevice(*input);

    // The conversion to unsigned relies on checkParams having refused negative entries; -1 would
    // become a huge index.
    const std::vector<unsigned long> list(selection.begin(), selection.end());
    const ImageMath::Array<SharedImageSet> setLeaf(*input);
    const ChannelDropoutTrees::Zero zero(0);
    const Selection selected = input->selection();
    std::unique_ptr<Threading::ThreadPool> pool;
    for (int i = 0; i < input->size(); ++i)
    {
        if (!selected.isSelected(i, Selection::NoneSelectsAll))
            continue;
        ChannelDropoutTrees::ImageView view = setLeaf.toSharedLeaf(static_cast<std::size_t>(i)).channels(list);
        SharedImage& image = view.operandExpr().image();
        // Assigned on the calling thread, because GL calls need a context that is current on the
        // thread making them.
        if (view.deviceStrategy() != ImageMath::DeviceStrategy::CPU && image.hasGl())
        {
            view = zero;
            continue;
        }
        // Only some channels are overwritten, so the memory copy must be up to date first or the
        // others would keep stale values.
        image.syncMem();
        // The task may run after this iteration has ended, so it holds its own copies of the view
        // and the scalar.
        ImageMath::internal::dispatchThread([view, zero]() mutable { view = zero; }, pool);
    }
    // The pool stays null when no task was dispatched. Otherwise the tasks may still be writing to
    // the input, which must not be returned before they finish.
    if (pool)
        pool->waitUntilFinished(0);
    return input;
}

} // namespace Ravelith::ML

// Counterpart of the extern declaration in the trees header, which keeps other users from
// generating this kernel themselves.
RAVELITH_IMAGEMATH_INSTANTIATE_CHANNEL_ASSIGNMENT(Ravelith::ML::ChannelDropoutTrees::ImageLeaf,
                                                  Ravelith::ML::ChannelDropoutTrees::Zero);

RAVELITH_REGISTER_OPERATION(ChannelDropoutOperation);
