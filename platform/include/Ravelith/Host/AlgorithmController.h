#pragma once

#include <Ravelith/Core/Configurable.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith {

class Algorithm;
class DataList;
class DataModel;
class MainWindowBase;

/// The user-interface side of an algorithm: presents it, runs it and hands its results to the data model. The
/// controller refers to the algorithm and does not own it. As a configurable object it is saved with the workspace
/// (no parameters of its own here; controllers add theirs).
class AlgorithmController : public Configurable
{
public:
    explicit AlgorithmController(Algorithm* algorithm);
    AlgorithmController(const AlgorithmController&) = delete;
    AlgorithmController& operator=(const AlgorithmController&) = delete;
    virtual ~AlgorithmController();

    /// Builds the controller's panels; called once by the host after construction.
    virtual void init();

    Algorithm* algorithm() const { return m_algorithm; }

    /// Where results go (not owned, may be null: results are then dropped).
    void setDataModel(DataModel* model) { m_dataModel = model; }
    DataModel* dataModel() const { return m_dataModel; }
    /// The main window the controller works in (not owned, may be null); its data model becomes the
    /// controller's.
    void setMainWindow(MainWindowBase* window);
    MainWindowBase* mainWindow() const { return m_mainWindow; }

    /// The host's selection changed; nothing by default.
    virtual void onSelectedDataChanged(const DataList& selectedData);

protected:
    Algorithm* m_algorithm = nullptr;
    DataModel* m_dataModel = nullptr;
    MainWindowBase* m_mainWindow = nullptr;
};

/// A new generic controller of the algorithm (a DefaultAlgorithmController, whose header is on the Qt side), not
/// yet initialised, for code that does not see Qt: expandProperties, liveUpdate and the title as there.
std::unique_ptr<AlgorithmController> createDefaultAlgorithmController(Algorithm* algorithm, std::string title,
                                                                      bool expandProperties, bool liveUpdate);

/// Creates controllers for the algorithms it knows; the host asks each registered factory in turn.
class AlgorithmControllerFactory
{
public:
    explicit AlgorithmControllerFactory(std::string name);
    AlgorithmControllerFactory(const AlgorithmControllerFactory&) = delete;
    AlgorithmControllerFactory& operator=(const AlgorithmControllerFactory&) = delete;
    virtual ~AlgorithmControllerFactory();

    const std::string& name() const { return m_name; }

    /// A new controller for the algorithm, owned by the caller; null when the factory has none for it.
    virtual std::unique_ptr<AlgorithmController> create(Algorithm* algorithm) const = 0;
    /// Names of controllers that work on the data directly, without an algorithm; none by default.
    virtual std::vector<std::string> compatibleDataControllers(const DataList& data) const;

private:
    std::string m_name;
};

} // namespace Ravelith
