#include <RavelithML/operations/ProcessingRecordComponent.h>

#include <RavelithML/operations/Operation.h>

#include <stdexcept>

namespace Ravelith::ML {

bool ProcessingRecordComponent::Entry::operator==(const Entry& other) const
{
    return name == other.name && properties.compareWith(other.properties, Properties::CompareEverything);
}

std::vector<ProcessingRecordComponent::Entry> ProcessingRecordComponent::operator[](int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_records.size())
        throw std::out_of_range("Processing record index " + std::to_string(index) + " out of range (" +
                                std::to_string(m_records.size()) + " frame records)");
    return m_records[static_cast<size_t>(index)];
}

ProcessingRecordComponent ProcessingRecordComponent::operator+=(const ProcessingRecordComponent& other)
{
    const size_t count = other.m_records.size(); // fixed first: adding a record to itself doubles it
    m_records.reserve(m_records.size() + count);
    for (size_t i = 0; i < count; ++i)
        m_records.push_back(other.m_records[i]);
    return *this;
}

ProcessingRecordComponent ProcessingRecordComponent::operator+=(const std::vector<Entry>& entries)
{
    m_records.push_back(entries);
    return *this;
}

ProcessingRecordComponent ProcessingRecordComponent::operator+(const ProcessingRecordComponent& other) const
{
    Records joined;
    joined.reserve(m_records.size() + other.m_records.size());
    joined.insert(joined.end(), m_records.begin(), m_records.end());
    joined.insert(joined.end(), other.m_records.begin(), other.m_records.end());
    return ProcessingRecordComponent(std::move(joined));
}

ProcessingRecordComponent ProcessingRecordComponent::operator+(const std::vector<Entry>& entries) const
{
    return *this + ProcessingRecordComponent(Records{entries});
}

void ProcessingRecordComponent::recordProcessing(const std::string& name, const Properties& properties)
{
    const Entry entry{name, properties};
    if (m_records.empty())
        m_records.emplace_back();
    for (auto& frame : m_records)
        frame.push_back(entry);
}

void ProcessingRecordComponent::recordProcessing(const Operation& operation)
{
    recordProcessing(operation.name(), operation.configuration());
}

bool ProcessingRecordComponent::configure(const Properties* properties)
{
    if (!properties)
        return true;
    Records records;
    for (const Properties* frameBlock : properties->subProperties())
    {
        std::vector<Entry>& frame = records.emplace_back();
        for (const Properties* entryBlock : frameBlock->subProperties())
            frame.push_back(Entry{entryBlock->name(), *entryBlock});
    }
    m_records = std::move(records);
    return true;
}

void ProcessingRecordComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (size_t k = 0; k < m_records.size(); ++k)
    {
        Properties* frameBlock = properties->addSubProperties(std::to_string(k));
        for (const Entry& entry : m_records[k])
            frameBlock->addSubProperties(entry.name)->copyFrom(entry.properties);
    }
}

} // namespace Ravelith::ML
