#pragma once

#include <Ravelith/Image/ExprInterface.h>

#include <vector>

namespace Ravelith::ImageMath::internal {

/// The GPU face of every expression node. It lets the GPU path walk a tree (children) and change the
/// sampling of its image leaves; shader text generation builds on the same walk.
class GlExprInterface
{
public:
    virtual ~GlExprInterface() = default;

    /// The faces of the node's operands, in operand order (empty for leaves).
    virtual std::vector<GlExprInterface*> children() = 0;
    virtual std::vector<const GlExprInterface*> children() const = 0;

    /// Sets the filter of every image leaf below this node; true when any value changed.
    virtual bool setMagFilter(MagFilter filter);
    /// Sets the wrap mode of every image leaf below this node; true when any value changed.
    virtual bool setWrap(Wrap wrap);

    /// True for image leaves whose element type is only known at run time.
    virtual bool isRuntimeTypedImage() const { return false; }

    /// The descriptor face of the same node.
    ExprInterface* exprInterface();
    const ExprInterface* exprInterface() const;
};

} // namespace Ravelith::ImageMath::internal
