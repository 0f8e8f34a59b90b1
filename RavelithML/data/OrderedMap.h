#pragma once

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Ravelith::ML {

/// Key-value pairs in insertion order with linear lookup and no index.
template <typename K, typename V>
class OrderedMap
{
public:
    using value_type = std::pair<K, V>;
    using Container = std::vector<value_type>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> pairs) : m_pairs(pairs) {}

    iterator begin() { return m_pairs.begin(); }
    iterator end() { return m_pairs.end(); }
    const_iterator begin() const { return m_pairs.begin(); }
    const_iterator end() const { return m_pairs.end(); }

    size_t size() const { return m_pairs.size(); }
    bool empty() const { return m_pairs.empty(); }
    void clear() { m_pairs.clear(); }

    /// The first pair with the key, or end().
    iterator find(const K& key)
    {
        return std::find_if(m_pairs.begin(), m_pairs.end(), [&](const value_type& p) { return p.first == key; });
    }
    const_iterator find(const K& key) const
    {
        return std::find_if(m_pairs.begin(), m_pairs.end(), [&](const value_type& p) { return p.first == key; });
    }
    bool contains(const K& key) const { return find(key) != end(); }

    /// The value of the key; an absent key is first appended with a default value.
    V& operator[](const K& key)
    {
        auto it = find(key);
        if (it != end())
            return it->second;
        m_pairs.emplace_back(key, V{});
        return m_pairs.back().second;
    }

    /// The value of the key; std::out_of_range for an absent key.
    V& at(const K& key)
    {
        auto it = find(key);
        if (it == end())
            throw std::out_of_range("Key not found in OrderedMap");
        return it->second;
    }
    const V& at(const K& key) const
    {
        auto it = find(key);
        if (it == end())
            throw std::out_of_range("Key not found in OrderedMap");
        return it->second;
    }

    /// Appends a pair without looking for the key.
    void append(K key, V value) { m_pairs.emplace_back(std::move(key), std::move(value)); }
    iterator erase(iterator position) { return m_pairs.erase(position); }
    /// Removes every pair with the key; the number removed.
    size_t eraseAll(const K& key)
    {
        return std::erase_if(m_pairs, [&](const value_type& p) { return p.first == key; });
    }

private:
    Container m_pairs;
};

} // namespace Ravelith::ML
