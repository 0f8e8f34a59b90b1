#pragma once

#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Signal.h>
#include <Ravelith/Data/DataList.h>

#include <memory>
#include <string>

namespace Ravelith {

class Progress;

/// The base of every algorithm: configured through its parameters, run with compute(), its result handed
/// over by takeOutput(). The status tells how the last run went.
class Algorithm : public Configurable
{
public:
    /// Status values; algorithms may report other codes of their own above these.
    enum Status : int
    {
        Unknown = -1, ///< not run yet (counts as success where a caller only tells failure apart)
        Success = 0,
        Error = 1,
        IncompleteInput = 2, ///< the input does not hold what the algorithm needs
        Unsupported = 3,     ///< the input is of a kind or type the algorithm cannot handle
        Canceled = 4,
    };

    /// What the factory that created an algorithm tells it about its creation.
    struct FactoryInfo
    {
        std::string id;   ///< the identifier the algorithm was registered under
        std::string name; ///< the display name (last component of the menu path)
        DataList data;    ///< the data the algorithm was created on (not owned)
    };

    Algorithm() = default;
    ~Algorithm() override;

    /// Runs the algorithm and sets its status.
    virtual void compute() = 0;
    /// Hands the result of the last run to the caller; an empty list by default.
    virtual OwningDataList takeOutput();
    /// The progress object later runs report to (not owned, may be null).
    virtual void setProgress(Progress* progress) { m_progress = progress; }
    /// 0 after a successful run, -1 before the first run; anything else names a failure.
    virtual int status() const { return m_status; }
    /// Why the last run failed, as the algorithm tells it (the cause, not what followed from it); empty after a
    /// success, before the first run and when it gave no reason.
    virtual std::string statusMessage() const { return m_statusMessage; }
    /// Whether the algorithm stays usable when this data object is deleted (false: the host discards it).
    virtual bool survivesDataDeletion(const Data* data) const;

    Progress* progress() const { return m_progress; }

    const FactoryInfo& factoryInfo() const { return m_factoryInfo; }
    void setFactoryInfo(FactoryInfo info) { m_factoryInfo = std::move(info); }

    /// Emitted by algorithms when their output changed (for live algorithms).
    Signal<> signalOutputChanged;

protected:
    /// Sets the status; its message is cleared.
    void setStatus(int status)
    {
        m_status = status;
        m_statusMessage.clear();
    }
    /// Sets the status of a failure with its reason.
    void setStatus(int status, std::string message)
    {
        m_status = status;
        m_statusMessage = std::move(message);
    }

    /// What takeOutput gives for the one object a run leaves: a list of it, taken out of output, or an empty
    /// list when there is none (not run, failed, or taken already).
    template <typename T>
    static OwningDataList handOver(std::unique_ptr<T>& output)
    {
        OwningDataList list;
        if (output)
            list.add(std::unique_ptr<Data>(output.release()));
        return list;
    }

private:
    int m_status = Unknown;
    std::string m_statusMessage;
    Progress* m_progress = nullptr;
    FactoryInfo m_factoryInfo;
};

} // namespace Ravelith
