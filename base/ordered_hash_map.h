#pragma once
// The object type of Json: members in insertion order, with a hash index beside them
// (tsl::ordered_map), so that reading an object of n names costs n, not n squared as with the
// list that nlohmann::ordered_map searches. nlohmann changes a member through its iterator
// (it->second); tsl's iterators give the member as const, so that the index cannot be broken
// through a name. This adapter hands nlohmann the members as they are stored (not const) and
// passes everything else through. Nothing changes a name through it. An empty object holds no
// map at all (one pointer), so a list of many empty objects costs what it did before the index.
#include <tsl/ordered_map.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace oblenta::base {

// Names are looked up as std::string_view too, without a copy.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};

// nlohmann passes a comparator and an allocator of its own; neither applies.
template <class Key, class T, class... Ignored>
class OrderedHashMap {
  // The members sit in a vector: an empty object allocates nothing.
  using Map = tsl::ordered_map<Key, T, NameHash, std::equal_to<>, std::allocator<std::pair<Key, T>>,
                               std::vector<std::pair<Key, T>>>;

 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<Key, T>;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using key_compare = std::less<>;  // nlohmann takes the object type's own when there is one
  using allocator_type = std::allocator<value_type>;
  using reference = value_type&;
  using const_reference = const value_type&;

  template <bool Const>
  class Iterator {
   public:
    using Base = std::conditional_t<Const, typename Map::const_iterator, typename Map::iterator>;
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = OrderedHashMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;

    Iterator() = default;
    Iterator(Base it) : it_(it) {}  // NOLINT: converts as the map's own iterators do
    template <bool C = Const, std::enable_if_t<C, int> = 0>
    Iterator(const Iterator<false>& other) : it_(other.base()) {}  // NOLINT

    // The vector holds the members as non-const pairs; tsl only shows them as const.
    reference operator*() const { return const_cast<reference>(*it_); }
    pointer operator->() const { return &**this; }
    Iterator& operator++() {
      ++it_;
      return *this;
    }
    Iterator operator++(int) { return Iterator(it_++); }
    Iterator& operator--() {
      --it_;
      return *this;
    }
    Iterator operator--(int) { return Iterator(it_--); }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.it_ == b.it_; }
    friend bool operator!=(const Iterator& a, const Iterator& b) { return a.it_ != b.it_; }
    const Base& base() const { return it_; }

   private:
    Base it_{};
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  OrderedHashMap() = default;
  template <class InputIt>
  OrderedHashMap(InputIt first, InputIt last) {
    insert(first, last);
  }
  OrderedHashMap(std::initializer_list<value_type> init) {
    if (init.size() > 0) map_ = std::make_unique<Map>(init);
  }
  OrderedHashMap(const OrderedHashMap& other)
      : map_(other.map_ ? std::make_unique<Map>(*other.map_) : nullptr) {}
  OrderedHashMap(OrderedHashMap&&) noexcept = default;
  OrderedHashMap& operator=(const OrderedHashMap& other) {
    if (this != &other) map_ = other.map_ ? std::make_unique<Map>(*other.map_) : nullptr;
    return *this;
  }
  OrderedHashMap& operator=(OrderedHashMap&&) noexcept = default;

  // An empty object holds no map: a list of empty objects takes no more memory than before
  // the index.
  iterator begin() noexcept { return map_ ? iterator(map_->begin()) : iterator(); }
  iterator end() noexcept { return map_ ? iterator(map_->end()) : iterator(); }
  const_iterator begin() const noexcept { return cbegin(); }
  const_iterator end() const noexcept { return cend(); }
  const_iterator cbegin() const noexcept {
    return map_ ? const_iterator(map_->cbegin()) : const_iterator();
  }
  const_iterator cend() const noexcept {
    return map_ ? const_iterator(map_->cend()) : const_iterator();
  }

  bool empty() const noexcept { return !map_ || map_->empty(); }
  size_type size() const noexcept { return map_ ? map_->size() : 0; }
  size_type max_size() const noexcept { return Map().max_size(); }
  void clear() noexcept { map_.reset(); }
  void reserve(size_type n) {
    if (n > 0) made().reserve(n);
  }
  size_type capacity() const noexcept { return map_ ? map_->values_container().capacity() : 0; }

  template <class K>
  iterator find(const K& key) {
    return map_ ? iterator(map_->find(key)) : end();
  }
  template <class K>
  const_iterator find(const K& key) const {
    return map_ ? const_iterator(map_->find(key)) : end();
  }
  template <class K>
  size_type count(const K& key) const {
    return map_ ? map_->count(key) : 0;
  }
  template <class K>
  T& at(const K& key) {
    if (!map_) throw std::out_of_range("no such member");
    return map_->at(key);
  }
  template <class K>
  const T& at(const K& key) const {
    if (!map_) throw std::out_of_range("no such member");
    return map_->at(key);
  }
  T& operator[](const Key& key) { return made()[key]; }
  T& operator[](Key&& key) { return made()[std::move(key)]; }
  template <class K, std::enable_if_t<!std::is_convertible_v<const K&, const Key&>, int> = 0>
  T& operator[](const K& key) {
    Map& map = made();
    auto it = map.find(key);
    return it != map.end() ? it.value() : map[Key(key)];
  }

  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    auto [it, inserted] = made().emplace(std::forward<Args>(args)...);
    return {iterator(it), inserted};
  }
  std::pair<iterator, bool> insert(const value_type& member) {
    auto [it, inserted] = made().insert(member);
    return {iterator(it), inserted};
  }
  template <class InputIt>
  void insert(InputIt first, InputIt last) {
    for (; first != last; ++first) made().insert(value_type(first->first, first->second));
  }

  // Erasing keeps the order of the rest (tsl's erase, which moves what follows). An iterator
  // to a member means the map exists.
  iterator erase(const_iterator pos) { return map_->erase(pos.base()); }
  iterator erase(iterator pos) { return map_->erase(pos.base()); }
  iterator erase(const_iterator first, const_iterator last) {
    if (!map_) return end();
    return map_->erase(first.base(), last.base());
  }
  template <class K>
  size_type erase(const K& key) {
    return map_ ? map_->erase(key) : 0;
  }

  friend bool operator==(const OrderedHashMap& a, const OrderedHashMap& b) {
    if (a.empty() || b.empty()) return a.empty() == b.empty();
    return *a.map_ == *b.map_;
  }
  friend bool operator!=(const OrderedHashMap& a, const OrderedHashMap& b) { return !(a == b); }
  friend bool operator<(const OrderedHashMap& a, const OrderedHashMap& b) {
    if (a.empty() || b.empty()) return a.empty() && !b.empty();
    return *a.map_ < *b.map_;
  }
  void swap(OrderedHashMap& other) noexcept { map_.swap(other.map_); }
  friend void swap(OrderedHashMap& a, OrderedHashMap& b) noexcept { a.swap(b); }

 private:
  Map& made() {
    if (!map_) map_ = std::make_unique<Map>();
    return *map_;
  }

  std::unique_ptr<Map> map_;
};

}  // namespace oblenta::base
