// IntrusiveList: a doubly linked list whose members each keep their own node, so a member leaves the
// list in constant time. The list never owns its members. A node is linked into at most one list.
// Iteration is safe against removal of the current member (the next pointer is read first).
#pragma once

#include <cstddef>

namespace fab {

template <class T>
class IntrusiveList;

template <class T>
class IntrusiveListNode {
 public:
  IntrusiveListNode() = default;
  IntrusiveListNode(const IntrusiveListNode&) = delete;
  IntrusiveListNode& operator=(const IntrusiveListNode&) = delete;
  ~IntrusiveListNode() { Unlink(); }

  bool IsLinked() const { return list_ != nullptr; }
  IntrusiveList<T>* list() const { return list_; }
  T* value() const { return value_; }
  void Unlink();

 private:
  friend class IntrusiveList<T>;
  IntrusiveList<T>* list_ = nullptr;
  IntrusiveListNode* prev_ = nullptr;
  IntrusiveListNode* next_ = nullptr;
  T* value_ = nullptr;
};

template <class T>
class IntrusiveList {
 public:
  using Node = IntrusiveListNode<T>;
  IntrusiveList() = default;
  IntrusiveList(const IntrusiveList&) = delete;
  IntrusiveList& operator=(const IntrusiveList&) = delete;
  ~IntrusiveList() { Clear(); }

  // Appends `value`, whose hook is `node`; a node linked elsewhere is moved here.
  Node* AddLast(Node& node, T* value) {
    node.Unlink();
    node.list_ = this;
    node.value_ = value;
    node.prev_ = last_;
    node.next_ = nullptr;
    if (last_) {
      last_->next_ = &node;
    } else {
      first_ = &node;
    }
    last_ = &node;
    ++count_;
    return &node;
  }
  void Remove(Node& node) {
    if (node.list_ == this) Unlink(node);
  }
  void Clear() {
    while (first_) Unlink(*first_);
  }

  size_t Count() const { return count_; }
  bool empty() const { return count_ == 0; }
  Node* First() const { return first_; }
  Node* Last() const { return last_; }
  static Node* Next(const Node* n) { return n->next_; }

  // Calls fn(T*) for each member in order; fn may remove the member it is given.
  template <class Fn>
  void ForEach(Fn&& fn) const {
    for (Node* n = first_; n;) {
      Node* next = n->next_;
      fn(n->value_);
      n = next;
    }
  }

  class iterator {
   public:
    explicit iterator(Node* n) : n_(n), next_(n ? n->next_ : nullptr) {}
    T* operator*() const { return n_->value_; }
    iterator& operator++() {
      n_ = next_;
      next_ = n_ ? n_->next_ : nullptr;
      return *this;
    }
    bool operator!=(const iterator& o) const { return n_ != o.n_; }

   private:
    Node* n_;
    Node* next_;
  };
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(nullptr); }

 private:
  friend class IntrusiveListNode<T>;
  void Unlink(Node& node) {
    if (node.prev_) {
      node.prev_->next_ = node.next_;
    } else {
      first_ = node.next_;
    }
    if (node.next_) {
      node.next_->prev_ = node.prev_;
    } else {
      last_ = node.prev_;
    }
    node.prev_ = node.next_ = nullptr;
    node.list_ = nullptr;
    --count_;
  }
  Node* first_ = nullptr;
  Node* last_ = nullptr;
  size_t count_ = 0;
};

template <class T>
void IntrusiveListNode<T>::Unlink() {
  if (list_) list_->Unlink(*this);
}

}  // namespace fab
