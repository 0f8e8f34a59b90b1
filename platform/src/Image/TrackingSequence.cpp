/*
 * Stores a list of raw poses with a timestamp and a "was set" flag for each, kept at equal length
 * by adding and clearing all three together. Raw poses stay as they were given; registration and
 * calibration are applied only when matrix() is read, so changing either affects every entry at
 * once.
 */
#include <Ravelith/Image/TrackingSequence.h>

#include <algorithm>
#include <cmath>

namespace Ravelith {

TrackingSequence::TrackingSequence(std::string name) : m_name(std::move(name)) {}

void TrackingSequence::add(const Eigen::Matrix4d& matrix)
{
    m_raw.push_back(matrix);
    m_timestamps.push_back(0.0);
    m_hasTimestamp.push_back(false);
}

void TrackingSequence::add(const Eigen::Matrix4d& matrix, double timestamp)
{
    m_raw.push_back(matrix);
    m_timestamps.push_back(timestamp);
    m_hasTimestamp.push_back(true);
}

void TrackingSequence::clear()
{
    m_raw.clear();
    m_timestamps.clear();
    m_hasTimestamp.clear();
}

// A single entry without a timestamp makes this false, as does an empty sequence, so
// nearestIndex() never compares against a placeholder 0.0.
bool TrackingSequence::hasTimestamps() const
{
    return !m_hasTimestamp.empty() &&
           std::all_of(m_hasTimestamp.begin(), m_hasTimestamp.end(), [](bool b) { return b; });
}

double TrackingSequence::timestamp(int index) const
{
    if (index < 0 || index >= size())
        return 0.0;
    return m_timestamps[static_cast<size_t>(index)];
}

Eigen::Matrix4d TrackingSequence::rawMatrix(int index) const
{
    if (index < 0 || index >= size())
        return Eigen::Matrix4d::Identity();
    return m_raw[static_cast<size_t>(index)];
}

void TrackingSequence::setRawMatrix(int index, const Eigen::Matrix4d& matrix)
{
    if (index >= 0 && index < size())
        m_raw[static_cast<size_t>(index)] = matrix;
}

Eigen::Matrix4d TrackingSequence::matrix(int index) const
{
    // The order matters: calibration acts on a point first, then the raw pose, then registration.
    // An index out of range leaves registration times calibration.
    return m_registration * rawMatrix(index) * m_calibration;
}

int TrackingSequence::nearestIndex(double timestamp) const
{
    if (!hasTimestamps())
        return -1;
    // A linear scan, so the entries need not be sorted by time. On a tie the earlier entry stays:
    // for times 0, 10, 20 and a query of 15, the result is index 1.
    int best = 0;
    for (int i = 1; i < size(); ++i)
        if (std::abs(m_timestamps[static_cast<size_t>(i)] - timestamp) <
            std::abs(m_timestamps[static_cast<size_t>(best)] - timestamp))
            best = i;
    return best;
}

bool TrackingSequence::operator==(const TrackingSequence& other) const
{
    return m_name == other.m_name && m_raw == other.m_raw && m_timestamps == other.m_timestamps &&
           m_hasTimestamp == other.m_hasTimestamp && m_calibration == other.m_calibration &&
           m_registration == other.m_registration;
}

} // namespace Ravelith
