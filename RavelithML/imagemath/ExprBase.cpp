/*
 * Builds, sizes and evaluates expression trees whose shape is decided at run time. The operators
 * and the negation wrap operands in new inner nodes, and RuntimeNodeFacts gathers from those
 * operands what such a node reports. To evaluate over a set, evalPerImage turns the tree into one
 * tree per selected image and runs each against its own destination image. The materialize and
 * storeFloatImage helpers go through an intermediate float image, while emptyImage only allocates
 * an output set.
 */
#include <RavelithML/imagemath/BinaryOp.h>
#include <RavelithML/imagemath/ExprBase.h>
#include <RavelithML/imagemath/PolyWrapper.h>
#include <RavelithML/imagemath/UnaryOp.h>

#include <Ravelith/Image/ExprEngine.h>

#include <algorithm>

namespace Ravelith::ImageMath {

// ExprBase does not derive from the interface, so this is a cross-cast that depends on the
// concrete node deriving from both; a node that does not makes the reference cast throw
// std::bad_cast.
ExprInterface& ExprBase::exprInterface()
{
    return dynamic_cast<ExprInterface&>(*this);
}

const ExprInterface& ExprBase::exprInterface() const
{
    return dynamic_cast<const ExprInterface&>(*this);
}

internal::GlExprInterface& ExprBase::glInterface()
{
    return dynamic_cast<internal::GlExprInterface&>(*this);
}

const internal::GlExprInterface& ExprBase::glInterface() const
{
    return dynamic_cast<const internal::GlExprInterface&>(*this);
}

std::unique_ptr<ExprBase> ExprBase::unaryMinus() const
{
    // A member function has no shared pointer to its own node, so the operand is a clone; the
    // binary operators below share their operands instead.
    return std::make_unique<internal::UnaryOp<ImgOps::unaryMinus>>(std::shared_ptr<ExprBase>(clone()));
}

std::unique_ptr<ExprBase> operator+(const std::shared_ptr<ExprBase>& lhs, const std::shared_ptr<ExprBase>& rhs)
{
    return std::make_unique<internal::BinaryOp<ImgOps::add>>(lhs, rhs);
}

std::unique_ptr<ExprBase> operator*(const std::shared_ptr<ExprBase>& lhs, const std::shared_ptr<ExprBase>& rhs)
{
    return std::make_unique<internal::BinaryOp<ImgOps::mult>>(lhs, rhs);
}

std::unique_ptr<ExprBase> operator/(const std::shared_ptr<ExprBase>& lhs, const std::shared_ptr<ExprBase>& rhs)
{
    return std::make_unique<internal::BinaryOp<ImgOps::divide>>(lhs, rhs);
}

namespace internal {

std::unique_ptr<SharedImageSet> emptyImage(const ExprBase& expr, const ExprInterface& iface, bool resetShiftScale)
{
    auto set = std::make_unique<SharedImageSet>();
    const int n = iface.numImgs();
    for (int i = 0; i < n; ++i)
    {
        // Each image gets its own tree because descriptors may differ within a set. The tree must
        // stay alive while perIface, a reference into it, is used.
        std::unique_ptr<ExprBase> perImage = expr.convertToSharedImgExpr(static_cast<std::uint64_t>(i));
        const ExprInterface& perIface = perImage->exprInterface();
        ImageDescriptor d = perIface.imgDesc();
        d.setPixelType(PixelTypes::FLOAT);
        if (resetShiftScale)
            d.setShiftScale(0.0, 1.0);
        set->add(std::shared_ptr<SharedImage>(newImage(d, perIface.deviceStrategy())));
    }
    return set;
}

RuntimeNodeFacts::RuntimeNodeFacts(std::initializer_list<const ExprBase*> operands)
{
    std::vector<ImageDescriptor> descriptors;
    for (const ExprBase* operand : operands)
    {
        if (!operand)
            throw ExprError(operands.size() == 1 ? "Image expression: a runtime operation needs an operand"
                                                 : "Image expression: a runtime operation needs two operands");
        // Folds one operand into the totals: operands with 1 and 5 images give numImgs 5, and
        // operands of depth 0 and 2 give depth 3.
        const ExprInterface& iface = operand->exprInterface();
        descriptors.push_back(iface.imgDesc());
        numImgs = std::max(numImgs, iface.numImgs());
        exprType = std::max(exprType, operand->exprType());
        strategy = minStrategy(strategy, iface.deviceStrategy());
        depth = std::max(depth, operand->depth() + 1);
    }
    desc = combineImageDescriptors(descriptors, false, PixelTypes::FLOAT);
}

ImageDescriptor floatDescriptor(const ImageDescriptor& like, int channels)
{
    ImageDescriptor d = like;
    d.setPixelType(PixelTypes::FLOAT);
    d.setChannels(channels);
    d.setShiftScale(0.0, 1.0);
    return d;
}

void fillConstant(const RuntimeImageDst& dst, double value)
{
    assignFor(dst, DoubleBroadcast(Scalar<double>(value), dst.image().descriptor().channels()));
}

std::shared_ptr<SharedImage> materialize(const ExprBase& node, const ImageDescriptor& like)
{
    const int channels = node.exprInterface().imgDesc().channels();
    auto image = std::make_shared<SharedImage>(floatDescriptor(like, channels));
    const RuntimeImageDst dst(*image);
    // A constant tree is written as one value, without evaluating its nodes.
    if (std::optional<double> value = node.constantValue())
        fillConstant(dst, *value);
    else
        node.evalImpl(dst);
    return image;
}

void storeFloatImage(const RuntimeImageDst& dst, SharedImage& values)
{
    assignFor(dst, RuntimeImageSource(values));
}

void evalPerImage(const ExprBase& node, const RuntimeSetDst& dst)
{
    SharedImageSet& set = dst.image();
    const int n = set.size();
    const Selection selection = set.selection();
    struct Job
    {
        RuntimeImageDst dst;
        std::shared_ptr<const ExprBase> node;
    };
    std::vector<Job> jobs;
    for (int i = 0; i < n; ++i)
    {
        // Skipped images do not shift the numbering: with images 1 and 3 selected, the two jobs
        // use operand images 1 and 3, not 0 and 1.
        if (!selection.isSelected(i, Selection::NoneSelectsAll))
            continue;
        SharedImage& image = *set.get(i);
        jobs.push_back({RuntimeImageDst(image, dst.sampling(), leafDeviceStrategy(image.descriptor())),
                        std::shared_ptr<const ExprBase>(node.convertToSharedImgExpr(static_cast<std::uint64_t>(i)))});
    }
    // A single job runs on the calling thread and needs no pool.
    if (jobs.size() == 1)
    {
        jobs.front().node->evalImpl(jobs.front().dst);
        return;
    }
    std::unique_ptr<Threading::ThreadPool> pool;
    // The lambda copies the job, so each task shares ownership of its tree.
    for (const Job& job : jobs)
        dispatchThread([job] { job.node->evalImpl(job.dst); }, pool);
    // The pool is still null when nothing was selected, as the loop never ran.
    if (pool)
        pool->waitUntilFinished(0);
}

} // namespace internal

} // namespace Ravelith::ImageMath
