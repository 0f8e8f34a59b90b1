#pragma once

#include <Ravelith/Core/Properties.h>

#include <string>
#include <vector>

namespace Ravelith {

class ParameterBase;

/// An object whose state is a set of registered parameters that read from and write to a Properties tree.
/// Copies register the copied member parameters with the new object.
class Configurable
{
public:
    Configurable() = default;
    /// The copy starts without parameters; the member parameters copied with it register themselves.
    Configurable(const Configurable& other);
    /// Assignment keeps this object's own registrations (member parameters assign their values).
    Configurable& operator=(const Configurable&) { return *this; }
    virtual ~Configurable();

    /// Reads every registered parameter from the tree; false when one of them could not read its value.
    /// A null tree changes nothing.
    virtual bool configure(const Properties* properties);
    bool configure(const Properties& properties) { return configure(&properties); }
    /// Writes every registered parameter into the tree, in registration order.
    virtual void configuration(Properties* properties) const;
    Properties configuration() const
    {
        Properties p;
        configuration(&p);
        return p;
    }
    /// Sets every registered parameter that has a default back to it.
    virtual void configureDefaults();

    void registerParameter(ParameterBase* parameter);
    void unregisterParameter(ParameterBase* parameter);
    const std::vector<ParameterBase*>& parameters() const { return m_parameters; }
    ParameterBase* parameter(const std::string& name) const;

private:
    friend class ParameterBase;
    std::vector<ParameterBase*> m_parameters;
};

} // namespace Ravelith
