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
    virtual ~InteractiveObject();

    GlObject* object() const { return m_object; }
    GlObject* manipulator() const { return m_manipulator; }
    bool ownsObjects() const { return m_ownsObjects; }

private:
    GlObject* m_object = nullptr;
    GlObject* m_manipulator = nullptr;
    bool m_ownsObjects = false;
};

/// An interactive object that knows the types of its object and manipulator:
/// Interactive<GlPoint, PointBasedAnnotationManipulator>.
template <typename Object, typename Manipulator>
class Interactive : public InteractiveObject
{
public:
    Interactive(Object* object, Manipulator* manipulator, bool takeOwnership)
        : InteractiveObject(object, manipulator, takeOwnership)
        , m_typedObject(object)
        , m_typedManipulator(manipulator)
    {
    }

    Object* object() const { return m_typedObject; }
    Manipulator* manipulator() const { return m_typedManipulator; }

private:
    Object* m_typedObject = nullptr;
    Manipulator* m_typedManipulator = nullptr;
};

} // namespace Ravelith
