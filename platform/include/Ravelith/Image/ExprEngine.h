#pragma once

#include <Ravelith/Core/Threading.h>
#include <Ravelith/Image/GlExprInterface.h>
#include <Ravelith/Image/ImageDescriptor.h>

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

/// The non-template half of the image expression engine.
namespace Ravelith::ImageMath::internal {

/// The descriptor of the common output of several operands. Size, spacing, metric flag, shift and scale come
/// from the first descriptor larger than 1 x 1 x 1 pixels (else from the first): a constant, whatever its
/// channel count, never decides them. The channel count is the largest one (the sum when stacking channels);
/// the pixel type is the given one, else that of the chosen descriptor. An empty list gives a default
/// descriptor.
ImageDescriptor combineImageDescriptors(const std::vector<ImageDescriptor>& descriptors, bool stackChannels,
                                        std::optional<PixelType> pixelType = std::nullopt);

/// Queues a job on the pool in the slot, creating the pool first when the slot is empty. Exceptions of jobs
/// are rethrown by the pool's waitUntilFinished once all jobs are done.
void dispatchThread(const std::function<void()>& job, std::unique_ptr<Threading::ThreadPool>& pool);

/// The run-time-typed image leaves below a node, in tree order (depth first, operands in order).
std::vector<const GlExprInterface*> getVoidArrays(const GlExprInterface& root);

using Vec4Candidates = std::vector<Eigen::Vector4d>;

/// Per channel, keeps in kept the candidate (x, y, z, value) of incoming whose value is smaller (greater);
/// ties and NaN values keep the kept candidate. The vectors are resized to the longer one.
void vec4argmin(Vec4Candidates& kept, const Vec4Candidates& incoming);
void vec4argmax(Vec4Candidates& kept, const Vec4Candidates& incoming);

/// Where the extremes of a reduction lie: per channel x, y, z and the index of the image in its set.
using ReductionPositions = std::vector<Eigen::Matrix<int, 4, 1>>;
/// Positions of the set partials of one channel: one column per image (rows x, y, z, image index).
using PositionPartials = Eigen::Matrix<int, 4, Eigen::Dynamic>;

/// A whole-image reduction ready to run: evaluates to one double per channel of its operand and, when asked
/// for (minimum and maximum), appends one position per channel.
class ReductionWrapperBase
{
public:
    virtual ~ReductionWrapperBase() = default;
    virtual GlExprInterface& operand() = 0;
    virtual const GlExprInterface& operand() const = 0;
    virtual Eigen::VectorXd eval(ReductionPositions* positions) const = 0;
};

/// The GPU half of whole-image reductions.
class ReductionWrapperGlBase
{
public:
    virtual ~ReductionWrapperGlBase() = default;
};

class ReductionWrapperGl : public ReductionWrapperGlBase
{
public:
    /// Reduces on the GPU into result (and positions): true when done. There is no GPU in this build, so
    /// nothing is computed and the CPU reduces.
    bool reduceGl(Eigen::VectorXd& result, ReductionPositions* positions) const;
};

/// Runs every wrapper on a thread pool and writes its result into column indices[k] of partial; with
/// positions, the position of channel c goes into column indices[k] of (*positions)[c], with the image index
/// in row 3. A result of another length (an image of a type the CPU does not reduce) leaves its column
/// unchanged. Returns when all are done; the first exception of a job is rethrown then.
void reduceThreadPool(Eigen::MatrixXd& partial, const std::vector<int>& indices,
                      std::vector<std::unique_ptr<ReductionWrapperBase>>& wrappers,
                      std::vector<PositionPartials>* positions);

} // namespace Ravelith::ImageMath::internal
