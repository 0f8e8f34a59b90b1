#pragma once

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/data/ImageSetUtils.h>

#include <Ravelith/Core/Utils.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Ravelith {
class Data;
class DataComponentList;
} // namespace Ravelith

namespace Ravelith::ML {

/// The error of the element classes; the message is the bare text.
class DataElementException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// One named part of a data item: a wrapper around one shared platform data object, its content. The content
/// carries the element's data components, among them the target tag.
class DataElement : public Utils::NotCopyable
{
public:
    /// How much of the content a clone carries.
    enum CloneOptions : int
    {
        DeepCopy = 0,        ///< an independent copy
        ShallowCopy = 1,     ///< image sets share their frames with the source
        EmptyCopy = 2,       ///< image sets without frames, keypoint and box sets empty
        EmptyImagesCopy = 3, ///< image sets without frames, other contents copied
    };

    virtual ~DataElement();

    virtual ElementType type() const = 0;
    /// The shared content; empty only after a split that spent the element.
    virtual std::shared_ptr<Data> content() const;
    /// Replaces the content; a kind accepts only its own platform type (DataElementException otherwise).
    virtual void setContent(std::shared_ptr<Data> content) = 0;
    /// Spatial dimension of the content: 1, 2 or 3; 0 when there is nothing to measure.
    virtual int dimension() const = 0;
    /// Number of frames of the content; 0 without content.
    virtual uint64_t batchSize() const = 0;
    /// One element of the same kind per frame, in frame order.
    virtual std::vector<std::shared_ptr<DataElement>> split() = 0;
    virtual std::unique_ptr<DataElement> clone(CloneOptions options) const = 0;

    /// One element holding the frames of all elements in list order; all elements must be of one kind. An
    /// empty list and elements of different kinds give an empty pointer (the latter with an error logged);
    /// a kind that cannot be stacked throws DataItemException.
    static std::unique_ptr<DataElement> stack(const std::vector<std::shared_ptr<DataElement>>& elements);

    /// The data components of the content; DataElementException for a spent element.
    DataComponentList& components();
    const DataComponentList& components() const;

    /// Whether the content carries a TargetTag; false for a spent element.
    bool isTarget() const;
    /// Makes the content a target; nothing changes when it is one already.
    void tagAsTarget();
    /// Removes the content's target tag, when it has one.
    void untagAsTarget();

protected:
    DataElement() = default;

    std::shared_ptr<Data> m_content;
};

} // namespace Ravelith::ML
