/*
 * Keeps an unsigned count in 32-bit limbs, least significant first, held exactly up to 10^300 and
 * pinned there with a saturation mark above it. Addition and multiplication end in clamp(), which
 * compares against the ceiling built once by ceiling(). multiply_small and divide_small are the
 * one-limb steps behind the ceiling, the binomials and the decimal output. trim() keeps the top
 * limb nonzero, which compare() needs because it orders values by limb count first.
 */
#include "prompts/big_count.h"

#include <algorithm>
#include <limits>

namespace sorvane::prompts {

namespace {

// ceiling() multiplies 1 by ten this many times.
constexpr int kCeilingExponent = 300;

}  // namespace

BigCount::BigCount(std::uint64_t value)
{
    // Zero gives no limbs at all, which is how is_zero() recognises it; 2^32 + 5 gives limbs {5,
    // 1}.
    while (value != 0) {
        limbs_.push_back(static_cast<std::uint32_t>(value));
        value >>= 32;
    }
}

const BigCount& BigCount::ceiling()
{
    // A function-local static, so it is built once, on the first call.
    static const BigCount value = [] {
        BigCount power(1);
        for (int i = 0; i < kCeilingExponent; ++i) {
            power.multiply_small(10);
        }
        return power;
    }();
    return value;
}

std::uint64_t BigCount::to_u64() const noexcept
{
    // Three or more trimmed limbs mean at least 2^64, so the result is UINT64_MAX.
    if (limbs_.size() > 2) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    std::uint64_t value = 0;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
        value = (value << 32) | limbs_[i];
    }
    return value;
}

bool BigCount::exceeds(std::uint64_t value) const noexcept
{
    return compare(*this, BigCount(value)) > 0;
}

QString BigCount::digits() const
{
    if (limbs_.empty()) {
        return QStringLiteral("0");
    }
    // Divides a copy by 10^9 and writes each remainder's digits lowest first; inner chunks are
    // padded to nine digits, the top chunk stops at its last nonzero digit. For 1000000001, chunk
    // 1 gives "100000000", then the top chunk adds "1", and the reversal gives "1000000001".
    BigCount rest = *this;
    QString reversed;
    while (!rest.limbs_.empty()) {
        std::uint32_t chunk = rest.divide_small(1000000000U);
        const bool last = rest.limbs_.empty();
        for (int i = 0; i < 9 && (!last || chunk != 0); ++i) {
            reversed.append(QChar(u'0' + static_cast<char16_t>(chunk % 10)));
            chunk /= 10;
        }
    }
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

BigCount& BigCount::operator+=(const BigCount& other)
{
    // Widens to the longer operand; limbs that other lacks count as zero.
    if (limbs_.size() < other.limbs_.size()) {
        limbs_.resize(other.limbs_.size(), 0);
    }
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
        const std::uint64_t sum = std::uint64_t{limbs_[i]} + (i < other.limbs_.size() ? other.limbs_[i] : 0) + carry;
        limbs_[i] = static_cast<std::uint32_t>(sum);
        carry = sum >> 32;
    }
    if (carry != 0) {
        limbs_.push_back(static_cast<std::uint32_t>(carry));
    }
    // Saturation carries over: a sum with an "at least" operand is itself "at least".
    saturated_ = saturated_ || other.saturated_;
    clamp();
    return *this;
}

BigCount& BigCount::operator*=(const BigCount& other)
{
    // A zero factor gives an exact zero, so the mark is dropped.
    if (limbs_.empty() || other.limbs_.empty()) {
        limbs_.clear();
        saturated_ = false;
        return *this;
    }
    // Long multiplication: each row's last carry goes into the slot after the row, and limb*limb +
    // limb + carry always fits in 64 bits.
    std::vector<std::uint32_t> product(limbs_.size() + other.limbs_.size(), 0);
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < other.limbs_.size(); ++j) {
            const std::uint64_t cell = std::uint64_t{limbs_[i]} * other.limbs_[j] + product[i + j] + carry;
            product[i + j] = static_cast<std::uint32_t>(cell);
            carry = cell >> 32;
        }
        product[i + other.limbs_.size()] = static_cast<std::uint32_t>(carry);
    }
    limbs_ = std::move(product);
    saturated_ = saturated_ || other.saturated_;
    // trim() must come before clamp(), since compare() goes by limb count.
    trim();
    clamp();
    return *this;
}

BigCount BigCount::binomial(std::uint64_t n, std::uint64_t k)
{
    if (k > n) {
        return BigCount();
    }
    // C(n,k) = C(n,n-k), so the loop runs at most n/2 times.
    k = std::min(k, n - k);
    // C(n-k+i, i) for i = 1..k grows with i, so the first step that reaches
    // the ceiling settles the answer; each step divides exactly.
    BigCount value(1);
    for (std::uint64_t i = 1; i <= k; ++i) {
        const std::uint64_t factor = n - k + i;
        // multiply_small takes only 32-bit factors, so a wider factor returns the marked ceiling.
        if (factor > std::numeric_limits<std::uint32_t>::max() || compare(value, ceiling()) >= 0) {
            BigCount top = ceiling();
            top.saturated_ = true;
            return top;
        }
        // After step i the value is C(n-k+i, i); for C(5,2): 1*4/1 = 4, then 4*5/2 = 10.
        value.multiply_small(static_cast<std::uint32_t>(factor));
        value.divide_small(static_cast<std::uint32_t>(i));
    }
    value.clamp();
    return value;
}

BigCount BigCount::binomial_sum(std::uint64_t n, std::uint64_t low, std::uint64_t high)
{
    // high is capped at n, and low > high gives zero.
    high = std::min(high, n);
    if (low > high) {
        return BigCount();
    }
    // Each term follows from the one before by an exact multiplication and
    // division; the terms stay below the sum, so nothing needs clamping
    // until the sum reaches the ceiling, which ends the loop.
    BigCount term = binomial(n, low);
    BigCount sum = term;
    for (std::uint64_t k = low; k < high && !sum.saturated_; ++k) {
        if (n - k > std::numeric_limits<std::uint32_t>::max() || k + 1 > std::numeric_limits<std::uint32_t>::max()) {
            sum = ceiling();
            sum.saturated_ = true;
            break;
        }
        // Turns C(n,k) into C(n,k+1); for n = 4 from 1 to 3: 4, then 4*3/2 = 6, then 6*2/3 = 4,
        // summing to 14.
        term.multiply_small(static_cast<std::uint32_t>(n - k));
        term.divide_small(static_cast<std::uint32_t>(k + 1));
        sum += term;
    }
    return sum;
}

int BigCount::compare(const BigCount& a, const BigCount& b) noexcept
{
    // Works only on trimmed limbs, where more limbs means a larger value.
    if (a.limbs_.size() != b.limbs_.size()) {
        return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    }
    for (std::size_t i = a.limbs_.size(); i-- > 0;) {
        if (a.limbs_[i] != b.limbs_[i]) {
            return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
        }
    }
    return 0;
}

void BigCount::trim() noexcept
{
    while (!limbs_.empty() && limbs_.back() == 0) {
        limbs_.pop_back();
    }
}

void BigCount::clamp()
{
    const BigCount& top = ceiling();
    // Uses >=, so a value of exactly 10^300 is also marked saturated.
    if (compare(*this, top) >= 0) {
        limbs_ = top.limbs_;
        saturated_ = true;
    }
}

void BigCount::multiply_small(std::uint32_t factor)
{
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
        const std::uint64_t cell = std::uint64_t{limb} * factor + carry;
        limb = static_cast<std::uint32_t>(cell);
        carry = cell >> 32;
    }
    // A factor of zero leaves zero limbs, which trim() then removes.
    if (carry != 0) {
        limbs_.push_back(static_cast<std::uint32_t>(carry));
    }
    trim();
}

std::uint32_t BigCount::divide_small(std::uint32_t divisor)
{
    std::uint64_t remainder = 0;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
        // Works down from the top limb; the remainder stays below divisor, so each quotient fits
        // in 32 bits.
        const std::uint64_t cell = (remainder << 32) | limbs_[i];
        limbs_[i] = static_cast<std::uint32_t>(cell / divisor);
        remainder = cell % divisor;
    }
    trim();
    return static_cast<std::uint32_t>(remainder);
}

}  // namespace sorvane::prompts
