/*
 * Runs the tests' control endpoint: a plain HTTP server on a free loopback port. Its handlers read
 * small JSON bodies, check each field's type and range, and pass the values to SimState or to the
 * lifecycle callback. Every POST route is registered through post, which also keeps the handler in
 * posts_, so the pre-routing hook can serve POSTs that carry neither Content-Length nor
 * Transfer-Encoding. Validation failures answer 400 with an "error" text. SimState setters that
 * can fail return the new state JSON, or an empty string with the reason in error.
 */
#include "control_server.hpp"

#include "listening.hpp"

namespace tallyfox_sim {
namespace {

const char* kJson = "application/json";

// Every validation failure goes through here, so clients always get status 400 with {"error":
// message}.
void bad_request(httplib::Response& res, const std::string& message) {
  json::object o;
  o["error"] = message;
  res.status = 400;
  res.set_content(json::serialize(o), kJson);
}

// The request body as a JSON object; an empty body counts as {}.
bool body_object(const httplib::Request& req, httplib::Response& res, json::object& out) {
  if (req.body.empty()) return true;
  boost::system::error_code ec;
  json::value v = json::parse(req.body, ec);
  // A body that parses but is an array, number or string is refused the same way as malformed
  // JSON.
  if (ec || !v.is_object()) {
    bad_request(res, "the body must be a JSON object");
    return false;
  }
  out = std::move(v.as_object());
  return true;
}

// Only JSON integers count. A number such as 5.0, a string or a boolean reads as absent, so
// callers cannot tell a wrong type from a missing key.
std::optional<std::int64_t> int_member(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
  return std::nullopt;
}

// A missing or non-string value gives an empty string, which the routes treat as not given.
std::string text_member(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

}  // namespace

// routes() runs after the pre-routing hook is installed, and it fills posts_ with every POST
// handler the hook can look up.
ControlServer::ControlServer(SimState& state, Lifecycle lifecycle,
                             std::filesystem::path scenario_root)
    : state_(state), lifecycle_(std::move(lifecycle)), scenario_root_(std::move(scenario_root)) {
  server_.set_keep_alive_timeout(1);
  // This server version refuses a POST that announces no body length before any handler
  // runs; `curl -X POST URL` sends exactly that, so such requests are dispatched here.
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Any request that is not a POST, or that declares its length, goes on to normal routing.
    if (req.method != "POST" || req.has_header("Content-Length") ||
        req.has_header("Transfer-Encoding")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    // Lookup is by exact path, so a length-less POST to an unknown path is left to the server's
    // own handling.
    auto it = posts_.find(req.path);
    if (it == posts_.end()) return httplib::Server::HandlerResponse::Unhandled;
    it->second(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  routes();
}

// The handler is stored twice, a copy in posts_ and the original with the server, so both ways in
// run the same code.
void ControlServer::post(const std::string& path, httplib::Server::Handler handler) {
  posts_[path] = handler;
  server_.Post(path, std::move(handler));
}

ControlServer::~ControlServer() { stop(); }

bool ControlServer::start(std::string& error) {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    error = "cannot bind the control port on 127.0.0.1";
    return false;
  }
  if (!listen_in_thread(server_, thread_)) {
    error = "the control server did not start listening";
    return false;
  }
  return true;
}

// stopped_ is a plain flag with no lock. A repeated call, such as the destructor's after an
// explicit stop, returns at once.
void ControlServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void ControlServer::routes() {
  server_.Get("/state", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(state_.state_json(), kJson);
  });

  // hold defaults to true. picks stays unset when it is absent or not an integer. An empty phase
  // text is passed on, and SimState decides whether to accept it.
  post("/phase", [this](const httplib::Request& req, httplib::Response& res) {
    json::object body;
    if (!body_object(req, res, body)) return;
    bool hold = true;
    if (auto* h = body.if_contains("hold")) {
      if (!h->is_bool()) return bad_request(res, "\"hold\" must be true or false");
      hold = h->as_bool();
    }
    std::optional<int> picks;
    if (auto p = int_member(body, "picks")) picks = static_cast<int>(*p);
    std::string error;
    std::string state = state_.set_phase(text_member(body, "phase"), hold, picks, error);
    if (state.empty()) return bad_request(res, error);
    res.set_content(state, kJson);
  });

  post("/advance", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(state_.advance(), kJson);
  });

  post("/speed", [this](const httplib::Request& req, httplib::Response& res) {
    json::object body;
    if (!body_object(req, res, body)) return;
    const json::value* s = body.if_contains("speed");
    // Any number from 0 upward is accepted; a missing speed, a non-number or a negative value
    // gives 400.
    if (s == nullptr || !s->is_number() || s->to_number<double>() < 0) {
      return bad_request(res, "\"speed\" must be a number >= 0");
    }
    res.set_content(state_.set_speed(s->to_number<double>()), kJson);
  });

  // Both fields are optional and default to 0. Example: {"requests":3} sets a lag of 3 requests
  // and 0 seconds.
  post("/history-lag", [this](const httplib::Request& req, httplib::Response& res) {
    json::object body;
    if (!body_object(req, res, body)) return;
    std::int64_t requests = 0;
    if (body.contains("requests")) {
      auto r = int_member(body, "requests");
      if (!r || *r < 0 || *r > 1000000) return bad_request(res, "\"requests\" must be 0..1000000");
      requests = *r;
    }
    double seconds = 0;
    if (const json::value* s = body.if_contains("seconds")) {
      // Written as !(x >= 0), so any value that fails the comparison is refused, not only
      // negatives.
      if (!s->is_number() || !(s->to_number<double>() >= 0) || s->to_number<double>() > 1e6) {
        return bad_request(res, "\"seconds\" must be a number 0..1000000");
      }
      seconds = s->to_number<double>();
    }
    res.set_content(state_.set_history_lag(static_cast<int>(requests), seconds), kJson);
  });

  // kind "none" clears the fault for path without checking that path is non-empty. Every other
  // kind needs a path and one of the five names. Fields left out keep Fault's own defaults.
  post("/fault", [this](const httplib::Request& req, httplib::Response& res) {
    json::object body;
    if (!body_object(req, res, body)) return;
    std::string path = text_member(body, "path");
    Fault fault;
    fault.kind = text_member(body, "kind");
    if (fault.kind == "none") {
      state_.clear_fault(path);
      res.set_content("{\"ok\":true}", kJson);
      return;
    }
    if (path.empty()) return bad_request(res, "\"path\" is required");
    if (fault.kind != "status" && fault.kind != "delay" && fault.kind != "close" &&
        fault.kind != "garbage" && fault.kind != "body") {
      return bad_request(res, "\"kind\" must be status, delay, close, garbage, body or none");
    }
    // A body fault starts at status 200, and an explicit status below replaces it.
    if (fault.kind == "body") fault.status = 200;
    if (auto s = int_member(body, "status")) {
      if (*s < 100 || *s > 999) return bad_request(res, "\"status\" must be 100..999");
      fault.status = static_cast<int>(*s);
    }
    if (auto ms = int_member(body, "ms")) {
      if (*ms < 0 || *ms > 600000) return bad_request(res, "\"ms\" must be 0..600000");
      fault.ms = static_cast<int>(*ms);
    }
    if (auto t = int_member(body, "times")) {
      // -1 and any positive count are accepted; 0 and anything below -1 are refused.
      if (*t == 0 || *t < -1) return bad_request(res, "\"times\" must be positive or -1");
      fault.times = static_cast<int>(*t);
    }
    if (auto* b = body.if_contains("body")) {
      if (!b->is_string()) return bad_request(res, "\"body\" must be a text");
      fault.body = std::string(b->as_string());
    }
    state_.set_fault(path, std::move(fault));
    res.set_content("{\"ok\":true}", kJson);
  });

  post("/socket", [this](const httplib::Request& req, httplib::Response& res) {
    json::object body;
    if (!body_object(req, res, body)) return;
    std::string error;
    std::string state = state_.set_socket_mode(text_member(body, "mode"), error);
    if (state.empty()) return bad_request(res, error);
    res.set_content(state, kJson);
  });

  // The reply is the full state after the drop, not just an acknowledgement.
  post("/socket/drop", [this](const httplib::Request&, httplib::Response& res) {
    state_.drop_sockets();
    res.set_content(state_.state_json(), kJson);
  });

  // {"events":[{"uri","data","eventType"?}...]}: sent to the event socket's subscribers as
  // they are, whatever the client's state (a client that sends nonsense).
  post("/socket/events", [this](const httplib::Request& req, httplib::Response& res) {
    json::object body;
    if (!body_object(req, res, body)) return;
    const auto* list = body.if_contains("events");
    if (list == nullptr || !list->is_array()) return bad_request(res, "\"events\" must be a list");
    std::vector<std::pair<std::string, std::string>> events;
    // Validation stops at the first bad entry, so a rejected list queues nothing. Each payload
    // gets data null and eventType "Update" when they are absent, and the uri is copied in.
    for (const auto& e : list->as_array()) {
      if (!e.is_object() || !e.as_object().contains("uri") || !e.at("uri").is_string())
        return bad_request(res, "each event needs a \"uri\"");
      const std::string uri(e.at("uri").as_string());
      json::object payload;
      payload["data"] = e.as_object().contains("data") ? e.at("data") : json::value(nullptr);
      payload["eventType"] = e.as_object().contains("eventType") ? e.at("eventType") : json::value("Update");
      payload["uri"] = uri;
      events.emplace_back(uri, json::serialize(payload));
    }
    // Each queued pair is the event's uri and its serialized payload.
    state_.queue_events(std::move(events));
    res.set_content("{\"ok\":true}", kJson);
  });

  // The name is resolved under scenario_root_ by load_scenario, and its error text becomes the 400
  // message.
  post("/scenario", [this](const httplib::Request& req, httplib::Response& res) {
    json::object body;
    if (!body_object(req, res, body)) return;
    std::string name = text_member(body, "name");
    if (name.empty()) return bad_request(res, "\"name\" is required");
    std::string error;
    auto scenario = load_scenario(name, scenario_root_, error);
    if (!scenario) return bad_request(res, error);
    res.set_content(state_.set_scenario(std::move(scenario)), kJson);
  });

  server_.Get("/requests", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(state_.requests_json(), kJson);
  });
  post("/requests/clear", [this](const httplib::Request&, httplib::Response& res) {
    state_.clear_requests();
    res.set_content("{\"ok\":true}", kJson);
  });

  // The callback returns readiness JSON, or an empty string when the restart failed, which becomes
  // a 500 reply.
  post("/restart", [this](const httplib::Request&, httplib::Response& res) {
    std::string ready = lifecycle_(LifecycleOp::restart);
    if (ready.empty()) {
      res.status = 500;
      res.set_content("{\"error\":\"restart failed\"}", kJson);
      return;
    }
    res.set_content(ready, kJson);
  });
  post("/close", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(lifecycle_(LifecycleOp::close), kJson);
  });
  // The callback runs before the reply is sent. Connection: close stops the test client from
  // reusing this connection to a server that is shutting down.
  post("/stop", [this](const httplib::Request&, httplib::Response& res) {
    lifecycle_(LifecycleOp::stop);
    res.set_header("Connection", "close");
    res.set_content("{\"stopping\":true}", kJson);
  });
}

}  // namespace tallyfox_sim
