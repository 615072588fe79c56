#include "bench/e2e/generated_sequence.h"

#include <memory>
#include <string>
#include <utility>

namespace e2e {

testutil::CcHandler generated_sequence(std::size_t count,
                                       std::function<vevez::Table(std::size_t index)> item) {
  return [count, item = std::move(item)](testutil::CcPeer& peer, const vevez::Table& request) {
    const std::string seq = "g" + std::to_string(peer.next_sseq());
    vevez::Table ctrl{{"_batch", "1"}};
    // A single item is answered in one reply with no sequence to continue.
    if (count > 1) {
      ctrl.set("_more", "1");
      ctrl.set("_seq", seq);
    }
    peer.reply(request, item(0), ctrl);
    if (count <= 1) return;

    // Held by a shared pointer because the continuation is stored as a std::function, and its
    // copies must advance one counter.
    auto next_index = std::make_shared<std::size_t>(1);
    peer.continuations[seq] = [count, item, next_index](testutil::CcPeer& peer,
                                                        const vevez::Table& next) {
      const std::string* num = next.table("_ctrl")->binary("_num");
      // Without `_num`, one item is sent per request.
      const std::size_t want = num != nullptr ? std::stoul(*num) : 1;
      vevez::List list;
      list.reserve(want);
      while (list.size() < want && *next_index < count) list.emplace_back(item((*next_index)++));
      vevez::Table ctrl;
      if (*next_index < count) ctrl.set("_more", "1");
      peer.reply(next, vevez::Table{{"list", std::move(list)}}, ctrl);
    };
  };
}

}  // namespace e2e
