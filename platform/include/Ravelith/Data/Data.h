#pragma once

#include <Ravelith/Core/Signal.h>
#include <Ravelith/Data/AlignedBox.h>

#include <Eigen/Core>
#include <memory>
#include <string>

namespace Ravelith {

class DataComponentList;

/// The base of every data object: a name, a placement in world space, a modality and a list of data
/// components. Copying copies all of them (the components are cloned); signals are never copied.
class Data
{
public:
    /// What a data object is. 0 stands for "any" wherever a kind filters.
    enum Kind : int
    {
        UNKNOWN = 0,
        IMAGE = 1,  ///< image set whose images have at most two dimensions
        VOLUME = 2, ///< image set of three-dimensional images
        POINTSET = 3,
        MESH = 4,
        GRAPH = 5,
        STREAM = 6,
    };

    /// The imaging modality. 0 stands for "any" wherever a modality filters.
    enum Modality : int
    {
        NA = 0,
        XRAY = 1,
        CT = 2,
        MRI = 3,
        ULTRASOUND = 4,
        VIDEO = 5,
        NM = 6,
        OCT = 7,
        LABEL = 8, ///< label map
        DISTANCE = 9,
        PROBABILITY = 10,
    };

    /// Which of the two matrices matrix() and setMatrix() address.
    enum MatrixConvention : int
    {
        MatrixFromWorld = 0, ///< matrix() maps world coordinates into the data's own coordinates
        MatrixToWorld = 1,   ///< matrix() maps the data's own coordinates to world coordinates
    };

    explicit Data(std::string name = {});
    Data(const Data& other);
    Data& operator=(const Data& other);
    /// Emits signalDeleted before anything is destroyed.
    virtual ~Data();

    virtual Kind kind() const { return UNKNOWN; }
    virtual Modality modality() const { return m_modality; }
    virtual void setModality(Modality modality) { m_modality = modality; }
    /// MatrixFromWorld unless a subclass says otherwise.
    virtual MatrixConvention matrixConvention() const { return MatrixFromWorld; }

    /// The placement; identity by default. The two directions are each other's inverse.
    virtual void setMatrixFromWorld(const Eigen::Matrix4d& matrix);
    virtual void setMatrixToWorld(const Eigen::Matrix4d& matrix);
    virtual Eigen::Matrix4d matrixFromWorld() const;
    virtual Eigen::Matrix4d matrixToWorld() const;
    /// The matrix of the direction matrixConvention() names.
    virtual Eigen::Matrix4d matrix() const;
    virtual void setMatrix(const Eigen::Matrix4d& matrix);

    virtual bool isAnnotationType() const { return false; }
    /// Bounds in world coordinates; empty by default.
    virtual Geometry::AlignedBox bounds() const;
    /// A short text naming what the object is.
    virtual std::string describe() const;

    const std::string& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

    DataComponentList& components() { return *m_components; }
    const DataComponentList& components() const { return *m_components; }

    /// Exchanges name, placement, modality and data components with the other object; signals stay.
    void swapWith(Data& other);

    /// Display text of a modality ("Label Map" for LABEL).
    static std::string modalityString(Modality modality);
    static std::string kindString(Kind kind);

    /// Emitted by the destructor with the object being deleted.
    SignalImpl<false, const Data*> signalDeleted;

private:
    std::string m_name;
    Eigen::Matrix4d m_matrixToWorld = Eigen::Matrix4d::Identity();
    Modality m_modality = NA;
    std::unique_ptr<DataComponentList> m_components;
};

} // namespace Ravelith
