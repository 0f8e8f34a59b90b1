#pragma once

#include <Ravelith/Core/Utils.h>

#include <memory>
#include <vector>

namespace Ravelith {

class Data;
class GlObject;
class InteractiveObject;

/// A display object the host draws over the data: its interactive object (the graphic and its manipulator), the
/// data it shows, the data object it is attached to and the frame of that object it belongs to (-1: every frame).
class Annotation : public Utils::NotCopyable
{
public:
    Annotation(std::unique_ptr<InteractiveObject> object, Data* data);
    ~Annotation();

    GlObject* graphic() const;
    InteractiveObject* interactiveObject() const { return m_object.get(); }
    Data* data() const { return m_data; }
    Data* parent() const { return m_parent; }
    int frame() const { return m_frame; }

private:
    friend class AnnotationModel;
    std::unique_ptr<InteractiveObject> m_object;
    Data* m_data = nullptr;
    Data* m_parent = nullptr;
    int m_frame = -1;
};

/// The host application's annotations, in the order they were made.
class AnnotationModel : public Utils::NotCopyable
{
public:
    AnnotationModel();
    ~AnnotationModel();

    /// Makes an annotation of the graphic (null makes none) showing the data (not owned).
    Annotation* add(std::unique_ptr<GlObject> graphic, Data* data);
    /// Makes an annotation of the interactive object (null makes none) attached to the data object (null: none)
    /// on the frame (-1: every frame; another negative frame counts as -1).
    Annotation* add(std::unique_ptr<InteractiveObject> object, Data* parent, int frame);
    std::vector<Annotation*> getAll() const;
    /// The annotations attached to the data object, in order; without includeHidden, only those whose graphic
    /// is visible.
    std::vector<Annotation*> getAnnotations(const Data* parent, bool includeHidden) const;
    /// Attaches the annotation to the data object (null detaches it); false for an annotation of another model.
    bool move(Annotation* annotation, Data* parent);
    /// Puts the annotation onto the frame of the object it is attached to; false for an annotation of another
    /// model, one without such an object, or a negative frame.
    bool moveToFrame(Annotation* annotation, int frame);

private:
    bool holds(const Annotation* annotation) const;

    std::vector<std::unique_ptr<Annotation>> m_annotations;
};

} // namespace Ravelith
