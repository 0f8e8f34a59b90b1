/*
 * Keeps a list of shared tensors as one platform data object. Constructors and add() let no null
 * tensor in, and operator== and dimension() dereference the entries on that ground. Copies share
 * the tensor objects, so a change to a tensor's elements shows in both sets, while moves exchange
 * the lists.
 */
#include <RavelithML/data/TensorSet.h>

#include <RavelithML/data/DataElement.h>

#include <Ravelith/Core/Log.h>

namespace Ravelith::ML {

namespace {
void requireTensor(const std::shared_ptr<Tensor>& tensor)
{
    if (!tensor)
        throw DataElementException("Input Tensor must be valid.");
}
} // namespace

TensorSet::TensorSet(std::vector<std::shared_ptr<Tensor>> tensors) : Data("")
{
    // Checks before taking over the list, so a null tensor at any position throws with nothing
    // stored.
    for (const auto& tensor : tensors)
        requireTensor(tensor);
    m_tensors = std::move(tensors);
}

TensorSet::TensorSet(std::shared_ptr<Tensor> tensor) : Data("")
{
    requireTensor(tensor);
    m_tensors.push_back(std::move(tensor));
}

TensorSet::TensorSet(const TensorSet& other) : Data(other), Selectable(other), m_tensors(other.m_tensors) {}

TensorSet& TensorSet::operator=(const TensorSet& other)
{
    if (this != &other)
    {
        Data::operator=(other);
        Selectable::operator=(other);
        m_tensors = other.m_tensors;
    }
    return *this;
}

TensorSet::TensorSet(TensorSet&& other) noexcept : TensorSet()
{
    swapWith(other);
}

TensorSet& TensorSet::operator=(TensorSet&& other) noexcept
{
    swapWith(other);
    return *this;
}

TensorSet::~TensorSet() = default;

void TensorSet::swapWith(TensorSet& other)
{
    if (&other == this)
        return;
    std::swap(m_tensors, other.m_tensors);
    Data::swapWith(other);
}

int TensorSet::dimension() const
{
    // Only the first tensor is asked; nothing here makes the tensors of a set agree in order.
    return m_tensors.empty() ? 0 : static_cast<int>(m_tensors.front()->order());
}

std::shared_ptr<Tensor> TensorSet::getShared(size_t index) const
{
    if (index >= m_tensors.size())
    {
        Log::write(Log::Error, "ML.TensorSet", "Accessing TensorSet out of bounds: {}/{}", index, m_tensors.size());
        return nullptr;
    }
    return m_tensors[index];
}

void TensorSet::add(std::shared_ptr<Tensor> tensor)
{
    requireTensor(tensor);
    m_tensors.push_back(std::move(tensor));
}

bool TensorSet::operator==(const TensorSet& other) const
{
    if (m_tensors.size() != other.m_tensors.size())
        return false;
    // Only the tensors count; what the Data and Selectable bases hold is not compared.
    for (size_t i = 0; i < m_tensors.size(); ++i)
        if (!(*m_tensors[i] == *other.m_tensors[i]))
            return false;
    return true;
}

} // namespace Ravelith::ML
