#pragma once

#include <Ravelith/GL/GlObject.h>

#include <Eigen/Core>

namespace Ravelith {

class GlPointBasedAnnotation;

/// The handles of a point-based annotation in the views, through which the user places its points and drags
/// them. The user's gestures arrive as calls in world coordinates. The annotation is not owned and must outlive
/// the manipulator.
class PointBasedAnnotationManipulator : public GlObject
{
public:
    /// What the user is doing with the annotation.
    enum InteractionMode : int
    {
        Idle = 0,     ///< nothing: the annotation is complete and no point is held
        Creating = 1, ///< placing points: the next click places the next one
        Moving = 2,   ///< dragging a point
    };

    /// Starts in Creating while the annotation is incomplete, else Idle.
    explicit PointBasedAnnotationManipulator(GlPointBasedAnnotation* annotation);
    ~PointBasedAnnotationManipulator() override;

    GlPointBasedAnnotation* annotation() const { return m_annotation; }
    InteractionMode interactionMode() const { return m_mode; }

    /// A click while Creating places the next point; placing the last one makes the manipulator Idle. False
    /// (nothing changes) in another mode.
    bool click(const Eigen::Vector3d& world);
    /// Takes hold of a placed point of an Idle manipulator to drag it (Moving); false otherwise.
    bool press(int pointIndex);
    /// Moves the held point; false when none is held.
    bool drag(const Eigen::Vector3d& world);
    /// Lets go of the held point (Idle again); false when none is held.
    bool release();

private:
    GlPointBasedAnnotation* m_annotation = nullptr;
    InteractionMode m_mode = Idle;
    int m_heldPoint = -1;
};

} // namespace Ravelith
