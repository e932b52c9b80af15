#pragma once
// A small W3C WebDriver client for WebKitWebDriver, enough to read and click the
// program's page: sessions, script execution, element lookup and clicks.
#include <curl/curl.h>

#include <boost/json.hpp>
#include <optional>
#include <string>

namespace update_e2e {

namespace json = boost::json;

class WebDriver {
public:
    explicit WebDriver(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}
    ~WebDriver() { end_session(); }

    // The driver answers /status once it listens.
    bool ready() { return request("GET", "/status", nullptr).has_value(); }

    // Attaches to the program the driver was pointed at (its --target).
    bool start_session() {
        json::value body = json::object{{"capabilities", json::object{}}};
        auto answer = request("POST", "/session", &body);
        if (!answer || !answer->is_object()) return false;
        const json::value* id = answer->as_object().if_contains("sessionId");
        if (!id || !id->is_string()) return false;
        session_ = std::string(id->get_string());
        return true;
    }

    void end_session() {
        if (!session_.empty()) request("DELETE", "/session/" + session_, nullptr);
        session_.clear();
    }

    // Runs a script in the page; nothing when the call failed.
    std::optional<json::value> execute(const std::string& script) {
        json::value body = json::object{{"script", script}, {"args", json::array{}}};
        return request("POST", path("/execute/sync"), &body);
    }

    std::optional<std::string> find(const std::string& using_, const std::string& value) {
        json::value body = json::object{{"using", using_}, {"value", value}};
        auto answer = request("POST", path("/element"), &body);
        if (!answer || !answer->is_object()) return std::nullopt;
        for (const auto& [key, id] : answer->as_object())
            if (id.is_string()) return std::string(id.get_string());
        return std::nullopt;
    }

    // A real click: the driver moves the pointer to the element and presses.
    bool click(const std::string& element) {
        json::value body = json::object{};
        return request("POST", path("/element/" + element + "/click"), &body).has_value();
    }

private:
    std::string path(const std::string& tail) const { return "/session/" + session_ + tail; }

    static size_t collect(char* data, size_t size, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
    }

    // The "value" of a successful answer; nothing on any error.
    std::optional<json::value> request(const char* method, const std::string& tail,
                                       const json::value* body) {
        CURL* h = curl_easy_init();
        if (!h) return std::nullopt;
        std::string url = base_ + tail, text, payload = body ? json::serialize(*body) : "";
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        if (body) curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &text);
        curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        CURLcode rc = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(h);
        if (rc != CURLE_OK || status != 200) return std::nullopt;
        boost::system::error_code ec;
        json::value answer = json::parse(text, ec);
        if (ec || !answer.is_object() || !answer.as_object().contains("value")) return std::nullopt;
        return answer.as_object().at("value");
    }

    std::string base_;
    std::string session_;
};

}  // namespace update_e2e
