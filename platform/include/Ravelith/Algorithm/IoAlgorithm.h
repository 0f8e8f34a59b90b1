#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Filesystem.h>

#include <string>
#include <vector>

namespace Ravelith {

/// An algorithm that loads data from a location or saves data to it. Created on an empty data list it loads;
/// created on data it saves that data.
class IoAlgorithm : public Algorithm
{
public:
    enum IoMode : int
    {
        Load = 0,
        Save = 1,
    };

    /// Loads when the list is empty, saves the listed data otherwise.
    explicit IoAlgorithm(const DataList& dataToSave = {});
    ~IoAlgorithm() override;

    IoMode ioMode() const { return m_mode; }
    /// The data to save (empty in load mode).
    const DataList& input() const { return m_input; }

    virtual void setLocation(const std::string& location) { m_location = location; }
    virtual std::string location() const { return m_location; }

    /// Extensions this algorithm reads and writes, lower case, without the leading dot ("nii", "nii.gz").
    virtual std::vector<std::string> supportedFileExtensions() const { return {}; }
    /// Whether the path ends in one of the supported extensions (case-insensitive; the longest matching
    /// extension counts, so "a.nii.gz" matches "nii.gz").
    virtual bool canLoad(const Filesystem::Path& path) const;
    /// A file name for saving the input: the first object's name (or "data") with the first extension.
    virtual std::string suggestedSaveFileName() const;

    /// Reads the algorithm's parameters from the global settings group named after its class, when one is
    /// stored.
    virtual void configureFromGlobalSettings();

protected:
    /// Marks the run as failed with the status and logs the message as an error under the category; the reason, or
    /// the message when none is given, becomes the status message.
    void fail(const std::string& category, const std::string& message, int status = Error,
              const std::string& reason = {});

private:
    IoMode m_mode;
    DataList m_input;
    std::string m_location;
};

} // namespace Ravelith
