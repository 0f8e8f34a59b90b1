#pragma once

#include <Ravelith/Core/Utils.h>

#include <memory>
#include <vector>

namespace Ravelith {

class Data;
class GlObject;

/// A display object the host draws over the data: its graphic, the data it shows, the data object it is
/// attached to and the frame of that object it belongs to (-1: every frame).
class Annotation : public Utils::NotCopyable
{
public:
    Annotation(std::unique_ptr<GlObject> graphic, Data* data);
    ~Annotation();

    GlObject* graphic() const { return m_graphic.get(); }
    Data* data() const { return m_data; }
    Data* parent() const { return m_parent; }
    int frame() const { return m_frame; }

private:
    friend class AnnotationModel;
    std::unique_ptr<GlObject> m_graphic;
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
    std::vector<Annotation*> getAll() const;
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
