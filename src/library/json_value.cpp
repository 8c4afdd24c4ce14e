/*
 * Implements the JSON value model: Value keeps null, bool, int64, uint64, double, string, array or
 * object in a variant whose index is its Type. Arrays and objects are held through shared_ptr, so
 * copies of a Value share containers until mut_array or mut_object copies a shared one. Readers
 * never throw on a wrong type and return false, zero or an empty shared constant instead. Object
 * keeps members in insertion order and builds a key index lazily once it is large, dropping it
 * whenever member positions or key storage may change.
 */
#include "library/json_value.h"

namespace sorvane::json {

namespace {

// These statics give the readers something to return by reference for a wrong type, valid for the
// whole run.
const std::string& empty_string()
{
    static const std::string s;
    return s;
}

const Array& empty_array()
{
    static const Array a;
    return a;
}

const Object& empty_object()
{
    static const Object o;
    return o;
}

}  // namespace

Value Value::boolean(bool b)
{
    Value v;
    v.data_ = b;
    return v;
}

Value Value::integer(std::int64_t i)
{
    Value v;
    v.data_ = i;
    return v;
}

Value Value::unsigned_integer(std::uint64_t u)
{
    Value v;
    v.data_ = u;
    return v;
}

Value Value::number(double d)
{
    Value v;
    v.data_ = d;
    return v;
}

Value::Value(std::string s) : data_(std::move(s)) {}
Value::Value(std::string_view s) : data_(std::string(s)) {}
Value::Value(const char* s) : data_(std::string(s)) {}
Value::Value(Array a) : data_(std::make_shared<Array>(std::move(a))) {}
Value::Value(Object o) : data_(std::make_shared<Object>(std::move(o))) {}

Value::Type Value::type() const noexcept
{
    return static_cast<Type>(data_.index());
}

bool Value::as_bool() const noexcept
{
    const bool* b = std::get_if<bool>(&data_);
    return b != nullptr && *b;
}

// Indices 2, 3 and 4 hold int64, uint64 and double. A uint64 above the int64 range wraps, and a
// double is truncated toward zero, so 2.9 gives 2 and -2.9 gives -2; other types give 0.
std::int64_t Value::as_int() const noexcept
{
    switch (data_.index()) {
    case 2:
        return std::get<std::int64_t>(data_);
    case 3:
        return static_cast<std::int64_t>(std::get<std::uint64_t>(data_));
    case 4:
        return static_cast<std::int64_t>(std::get<double>(data_));
    default:
        return 0;
    }
}

std::uint64_t Value::as_uint() const noexcept
{
    if (const auto* u = std::get_if<std::uint64_t>(&data_)) {
        return *u;
    }
    // Everything but a stored uint64 goes through as_int, so an Int of -1 reads as 2^64-1 and a
    // Double of 3.7 as 3.
    return static_cast<std::uint64_t>(as_int());
}

double Value::as_double() const noexcept
{
    switch (data_.index()) {
    case 2:
        return static_cast<double>(std::get<std::int64_t>(data_));
    case 3:
        return static_cast<double>(std::get<std::uint64_t>(data_));
    case 4:
        return std::get<double>(data_);
    default:
        return 0.0;
    }
}

const std::string& Value::as_string() const noexcept
{
    const auto* s = std::get_if<std::string>(&data_);
    return s != nullptr ? *s : empty_string();
}

const Array& Value::as_array() const noexcept
{
    const auto* a = std::get_if<std::shared_ptr<Array>>(&data_);
    return a != nullptr ? **a : empty_array();
}

const Object& Value::as_object() const noexcept
{
    const auto* o = std::get_if<std::shared_ptr<Object>>(&data_);
    return o != nullptr ? **o : empty_object();
}

Array& Value::mut_array()
{
    // std::get throws bad_variant_access unless the value holds an array. A container shared with
    // another Value is copied first, so the change is seen only through this Value.
    auto& ptr = std::get<std::shared_ptr<Array>>(data_);
    if (ptr.use_count() > 1) {
        ptr = std::make_shared<Array>(*ptr);
    }
    return *ptr;
}

Object& Value::mut_object()
{
    auto& ptr = std::get<std::shared_ptr<Object>>(data_);
    if (ptr.use_count() > 1) {
        ptr = std::make_shared<Object>(*ptr);
    }
    return *ptr;
}

// False for null, false, zero of any numeric kind and an empty string, array or object; true
// otherwise.
bool Value::truthy() const noexcept
{
    switch (type()) {
    case Type::Null:
        return false;
    case Type::Bool:
        return as_bool();
    case Type::Int:
        return as_int() != 0;
    case Type::UInt:
        return as_uint() != 0;
    case Type::Double:
        return as_double() != 0.0;
    case Type::String:
        return !as_string().empty();
    case Type::Array:
        return !as_array().empty();
    case Type::Object:
        return !as_object().empty();
    }
    return false;
}

bool Value::shares_with(const Value& other) const noexcept
{
    // Compares the addresses of the held containers, so this is true only when both point at one
    // shared Array or Object, never for equal copies.
    if (is_array() && other.is_array()) {
        return &as_array() == &other.as_array();
    }
    if (is_object() && other.is_object()) {
        return &as_object() == &other.as_object();
    }
    return false;
}

bool operator==(const Value& a, const Value& b)
{
    // Different kinds never compare equal, so Int 1, UInt 1 and Double 1.0 all differ. Shared
    // containers are equal without a walk; otherwise Array or Object comparison decides.
    if (a.data_.index() != b.data_.index()) {
        return false;
    }
    switch (a.type()) {
    case Value::Type::Array:
        return a.shares_with(b) || a.as_array() == b.as_array();
    case Value::Type::Object:
        return a.shares_with(b) || a.as_object() == b.as_object();
    default:
        return a.data_ == b.data_;
    }
}

// Only the members are copied; the new Object starts without an index, because the source's index
// holds views into the source's own keys.
Object::Object(const Object& other) : members_(other.members_) {}

Object& Object::operator=(const Object& other)
{
    if (this != &other) {
        members_ = other.members_;
        drop_index();
    }
    return *this;
}

std::ptrdiff_t Object::index_of(std::string_view key) const
{
    // Objects with fewer than kIndexThreshold members are searched linearly. For larger ones, the
    // first lookup builds a map from key views to positions, which is reused until a change drops
    // it.
    if (members_.size() < kIndexThreshold) {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (members_[i].first == key) {
                return static_cast<std::ptrdiff_t>(i);
            }
        }
        return -1;
    }
    if (!index_) {
        index_ = std::make_unique<std::unordered_map<std::string_view, std::size_t>>();
        index_->reserve(members_.size());
        for (std::size_t i = 0; i < members_.size(); ++i) {
            index_->emplace(members_[i].first, i);
        }
    }
    const auto it = index_->find(key);
    return it == index_->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

const Value* Object::find(std::string_view key) const
{
    const std::ptrdiff_t i = index_of(key);
    return i < 0 ? nullptr : &members_[static_cast<std::size_t>(i)].second;
}

Value* Object::find_mut(std::string_view key)
{
    const std::ptrdiff_t i = index_of(key);
    return i < 0 ? nullptr : &members_[static_cast<std::size_t>(i)].second;
}

void Object::set(std::string_view key, Value value)
{
    const std::ptrdiff_t i = index_of(key);
    if (i >= 0) {
        // An existing key is replaced in place, so it keeps its position.
        members_[static_cast<std::size_t>(i)].second = std::move(value);
        return;
    }
    const std::size_t capacity = members_.capacity();
    members_.emplace_back(std::string(key), std::move(value));
    // The index holds views of the keys; they move when the vector grows.
    if (index_ && members_.capacity() == capacity) {
        index_->emplace(members_.back().first, members_.size() - 1);
    } else {
        // After a reallocation, or with no index at all, any index is dropped and rebuilt on the
        // next large lookup.
        drop_index();
    }
}

bool Object::erase(std::string_view key)
{
    const std::ptrdiff_t i = index_of(key);
    if (i < 0) {
        return false;
    }
    // Erasing shifts every later member down one place, so the index is dropped rather than
    // patched.
    members_.erase(members_.begin() + i);
    drop_index();
    return true;
}

Value make_array()
{
    return Value(Array{});
}

Value make_object()
{
    return Value(Object{});
}

// All three numeric kinds share the name number.
const char* kind_name(const Value& v) noexcept
{
    switch (v.type()) {
    case Value::Type::Null:
        return "null";
    case Value::Type::Bool:
        return "boolean";
    case Value::Type::Int:
    case Value::Type::UInt:
    case Value::Type::Double:
        return "number";
    case Value::Type::String:
        return "string";
    case Value::Type::Array:
        return "array";
    case Value::Type::Object:
        return "object";
    }
    return "null";
}

}  // namespace sorvane::json
