#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

// A JSON value whose arrays and objects are shared between copies and copied
// only when a shared one is about to change (copy on write). An undo snapshot
// is then two copied roots, and an edit copies just the path down to what it
// changes. Everything is single-threaded, so use_count() decides sharing.
namespace sorvane::json {

class Value;
class Object;
using Array = std::vector<Value>;

class Value {
public:
    enum class Type : std::uint8_t { Null, Bool, Int, UInt, Double, String, Array, Object };

    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}
    static Value boolean(bool b);
    static Value integer(std::int64_t i);
    static Value unsigned_integer(std::uint64_t u);
    static Value number(double d);
    Value(std::string s);
    Value(std::string_view s);
    Value(const char* s);
    Value(Array a);
    Value(Object o);

    Type type() const noexcept;
    bool is_null() const noexcept { return data_.index() == 0; }
    bool is_bool() const noexcept { return data_.index() == 1; }
    bool is_number() const noexcept { return data_.index() >= 2 && data_.index() <= 4; }
    bool is_string() const noexcept { return data_.index() == 5; }
    bool is_array() const noexcept { return data_.index() == 6; }
    bool is_object() const noexcept { return data_.index() == 7; }

    bool as_bool() const noexcept;
    std::int64_t as_int() const noexcept;
    std::uint64_t as_uint() const noexcept;
    double as_double() const noexcept;
    // The text; an empty one when the value is not a string.
    const std::string& as_string() const noexcept;
    // The array or object; an empty one when the value is of another kind.
    const Array& as_array() const noexcept;
    const Object& as_object() const noexcept;

    // Writable access. The value must already be of that kind; a container
    // shared with another copy is copied first, so the other copy never changes.
    Array& mut_array();
    Object& mut_object();

    // Truth value as the library file understands it: false for false, null,
    // 0, the empty text and empty containers; true for anything else.
    bool truthy() const noexcept;

    // True when both refer to the very same array or object (no copy between them).
    bool shares_with(const Value& other) const noexcept;

    // Structural equality (objects compare members in order).
    friend bool operator==(const Value& a, const Value& b);

private:
    using Data = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                              std::shared_ptr<Array>, std::shared_ptr<Object>>;
    Data data_;
};

// A JSON object: members in the order read or added. Large objects (the
// items map) keep a lazily built hash index so lookups stay constant time.
class Object {
public:
    using Member = std::pair<std::string, Value>;

    Object() = default;
    Object(const Object& other);
    Object& operator=(const Object& other);
    Object(Object&&) noexcept = default;
    Object& operator=(Object&&) noexcept = default;
    ~Object() = default;

    std::size_t size() const noexcept { return members_.size(); }
    bool empty() const noexcept { return members_.empty(); }
    const std::vector<Member>& members() const noexcept { return members_; }
    auto begin() const noexcept { return members_.begin(); }
    auto end() const noexcept { return members_.end(); }

    // Position of the member with this key, or -1.
    std::ptrdiff_t index_of(std::string_view key) const;
    const Value* find(std::string_view key) const;
    Value* find_mut(std::string_view key);
    bool contains(std::string_view key) const { return index_of(key) >= 0; }

    // Replaces the value of an existing member in place, or appends a new one.
    void set(std::string_view key, Value value);
    // Removes the member; false when there was none.
    bool erase(std::string_view key);
    // Value of the member at a position (the key cannot be changed through it).
    Value& value_at(std::size_t i) { return members_[i].second; }
    const Value& value_at(std::size_t i) const { return members_[i].second; }
    const std::string& key_at(std::size_t i) const { return members_[i].first; }
    void reserve(std::size_t n) { members_.reserve(n); }

    friend bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

private:
    static constexpr std::size_t kIndexThreshold = 16;
    void drop_index() const { index_.reset(); }

    std::vector<Member> members_;
    mutable std::unique_ptr<std::unordered_map<std::string_view, std::size_t>> index_;
};

// A Value holding a new empty array or object.
Value make_array();
Value make_object();

// JSON kind name of a value ("object", "array", "string", "number", "boolean", "null").
const char* kind_name(const Value& v) noexcept;

}  // namespace sorvane::json
