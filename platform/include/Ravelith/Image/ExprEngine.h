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
/// from the first descriptor that is not a 1 x 1 x 1 one-channel constant (else from the first); the channel
/// count is the largest one (the sum when stacking channels); the pixel type is the given one, else that of
/// the chosen descriptor. An empty list gives a default descriptor.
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

} // namespace Ravelith::ImageMath::internal
