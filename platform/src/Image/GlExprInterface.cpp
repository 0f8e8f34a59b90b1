#include <Ravelith/Image/GlExprInterface.h>

namespace Ravelith::ImageMath::internal {

bool GlExprInterface::setMagFilter(MagFilter filter)
{
    bool changed = false;
    for (GlExprInterface* child : children())
        changed = child->setMagFilter(filter) || changed;
    return changed;
}

bool GlExprInterface::setWrap(Wrap wrap)
{
    bool changed = false;
    for (GlExprInterface* child : children())
        changed = child->setWrap(wrap) || changed;
    return changed;
}

ExprInterface* GlExprInterface::exprInterface()
{
    return dynamic_cast<ExprInterface*>(this);
}

const ExprInterface* GlExprInterface::exprInterface() const
{
    return dynamic_cast<const ExprInterface*>(this);
}

} // namespace Ravelith::ImageMath::internal
