#pragma once

#include <Ravelith/Core/Utils.h>

namespace Ravelith {

class GlObject;

/// A display object the user can work with in the views: the object itself and, optionally, a manipulator (the
/// handles drawn to move or resize it). With takeOwnership the interactive object deletes both with itself.
class InteractiveObject : public Utils::NotCopyable
{
public:
    InteractiveObject(GlObject* object, GlObject* manipulator, bool takeOwnership);
    ~InteractiveObject();

    GlObject* object() const { return m_object; }
    GlObject* manipulator() const { return m_manipulator; }
    bool ownsObjects() const { return m_ownsObjects; }

private:
    GlObject* m_object = nullptr;
    GlObject* m_manipulator = nullptr;
    bool m_ownsObjects = false;
};

} // namespace Ravelith
