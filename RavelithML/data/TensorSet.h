#pragma once

#include <RavelithML/data/Tensor.h>

#include <Ravelith/Data/Data.h>
#include <Ravelith/Data/Selection.h>

#include <memory>
#include <vector>

namespace Ravelith::ML {

/// A platform data object holding one shared tensor per frame. Tensors are never null: the constructors and
/// add() refuse a null tensor with DataElementException.
class TensorSet : public Data, public Selectable
{
public:
    explicit TensorSet(std::vector<std::shared_ptr<Tensor>> tensors = {});
    explicit TensorSet(std::shared_ptr<Tensor> tensor);
    /// A new platform data object holding the same tensor objects.
    TensorSet(const TensorSet& other);
    TensorSet& operator=(const TensorSet& other);
    /// Leaves the source empty.
    TensorSet(TensorSet&& other) noexcept;
    /// Swaps with the source.
    TensorSet& operator=(TensorSet&& other) noexcept;
    ~TensorSet() override;

    /// Exchanges the tensor lists and the platform data parts.
    void swapWith(TensorSet& other);

    Kind kind() const override { return UNKNOWN; }
    MatrixConvention matrixConvention() const override { return MatrixToWorld; }
    Geometry::AlignedBox bounds() const override { return {}; }
    std::string describe() const override { return "TensorSet"; }
    int size() const override { return static_cast<int>(m_tensors.size()); }

    /// The order of the first tensor; 0 for an empty set.
    int dimension() const;
    /// The tensor at the index; null (with an error logged) outside the set.
    std::shared_ptr<Tensor> getShared(size_t index) const;
    void add(std::shared_ptr<Tensor> tensor);
    const std::vector<std::shared_ptr<Tensor>>& tensors() const { return m_tensors; }

    /// Same size and equal tensors (by value) at equal positions.
    bool operator==(const TensorSet& other) const;
    bool operator!=(const TensorSet& other) const { return !(*this == other); }

private:
    std::vector<std::shared_ptr<Tensor>> m_tensors;
};

} // namespace Ravelith::ML
