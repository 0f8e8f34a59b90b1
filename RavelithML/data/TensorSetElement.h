#pragma once

#include <RavelithML/data/DataElement.h>

#include <memory>
#include <vector>

namespace Ravelith::ML {

class Tensor;
class TensorSet;

/// The element kind Tensor: one shared tensor set, one tensor per frame. Splitting, stacking and cloning share
/// the tensor objects.
class TensorSetElement : public DataElement
{
public:
    /// A null set throws DataElementException.
    explicit TensorSetElement(std::shared_ptr<TensorSet> tensors);
    /// A new set holding that one tensor.
    explicit TensorSetElement(std::shared_ptr<Tensor> tensor);
    /// A new empty set.
    TensorSetElement();
    ~TensorSetElement() override;

    ElementType type() const override { return ElementType::Tensor; }
    void setContent(std::shared_ptr<Data> content) override;
    int dimension() const override;
    uint64_t batchSize() const override;
    /// One element per tensor, each over a new set holding the same tensor object and carrying this element's
    /// data components; this element keeps its set.
    std::vector<std::shared_ptr<DataElement>> split() override;
    /// A new element over a copy of the set (same tensor objects); only DeepCopy adds the data components.
    std::unique_ptr<DataElement> clone(CloneOptions options) const override;

    /// One element of the single tensors of all inputs, with the data components of the first; null (with an
    /// error logged) when an input does not hold exactly one tensor.
    static std::unique_ptr<TensorSetElement> stack(const std::vector<std::shared_ptr<TensorSetElement>>& elements);

    std::shared_ptr<TensorSet> tensorSet() const;
    void setTensorSet(std::shared_ptr<TensorSet> tensors);
    /// The tensor at the index; null (with an error logged) outside the set.
    std::shared_ptr<Tensor> tensor(size_t index) const;

private:
    TensorSet* m_tensors = nullptr;
};

} // namespace Ravelith::ML
