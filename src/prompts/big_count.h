#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// How many prompts a template can produce. Ten wildcards of a thousand values
// already make 10^30, far past 64 bits, and the number is shown to the user
// whatever its size, so it is kept exactly up to a ceiling of 10^300; above
// that it stays at the ceiling, marked as "at least".
namespace sorvane::prompts {

class BigCount {
public:
    BigCount() = default;
    BigCount(std::uint64_t value);  // NOLINT(google-explicit-constructor): a count is a number

    // 10^300: results at or above it saturate there.
    static const BigCount& ceiling();

    bool is_zero() const noexcept { return limbs_.empty(); }
    // True when the true value may be larger than this one (it reached the ceiling).
    bool saturated() const noexcept { return saturated_; }
    // The value when it fits into 64 bits, else UINT64_MAX.
    std::uint64_t to_u64() const noexcept;
    // True when the value is larger than `value`.
    bool exceeds(std::uint64_t value) const noexcept;
    // The decimal digits of the value (the ceiling's when saturated).
    QString digits() const;

    BigCount& operator+=(const BigCount& other);
    BigCount& operator*=(const BigCount& other);
    friend BigCount operator+(BigCount a, const BigCount& b) { return a += b; }
    friend BigCount operator*(BigCount a, const BigCount& b) { return a *= b; }
    friend bool operator==(const BigCount& a, const BigCount& b) noexcept
    {
        return a.limbs_ == b.limbs_ && a.saturated_ == b.saturated_;
    }
    // Compares the values, the saturation mark left aside.
    friend bool operator<(const BigCount& a, const BigCount& b) noexcept { return compare(a, b) < 0; }

    // n choose k, saturating like every other result.
    static BigCount binomial(std::uint64_t n, std::uint64_t k);
    // The sum of n choose k for k from `low` to `high` (at most n): the ways
    // to pick between low and high of n things.
    static BigCount binomial_sum(std::uint64_t n, std::uint64_t low, std::uint64_t high);

private:
    static int compare(const BigCount& a, const BigCount& b) noexcept;
    void trim() noexcept;
    // Clamps to the ceiling and marks the value when it reached it.
    void clamp();
    void multiply_small(std::uint32_t factor);
    // Divides by `divisor` in place and returns the remainder.
    std::uint32_t divide_small(std::uint32_t divisor);

    std::vector<std::uint32_t> limbs_;  // least significant first, no leading zero limbs
    bool saturated_ = false;
};

}  // namespace sorvane::prompts
