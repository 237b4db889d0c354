// The MQTT client's settings and what its topics carry, without a broker:
// the broker's address, the [mqtt] section, the password file, a picture's
// options from its user properties, the status document.
#include "tools/epd-show/mqtt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace {

using epd75::show::MqttConfig;

TEST(MqttUrl, TakesHostPortTlsAndUserAndRefusesTheRest) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: refused, `error` in the message
    int port;
    bool tls;
    const char* user;
    const char* error;
  };
  const Case cases[] = {
      {"mqtt://broker.local", "broker.local", 1883, false, "", ""},
      {"mqtt://10.0.0.2:1884/", "10.0.0.2", 1884, false, "", ""},
      {"mqtts://broker.local", "broker.local", 8883, true, "", ""},
      {"mqtts://panel@[::1]:8884", "::1", 8884, true, "panel", ""},
      {"mqtt://panel:secret@broker", nullptr, 0, false, "", "no password in the broker's address"},
      {"http://broker", nullptr, 0, false, "", "mqtt://HOST[:PORT] or mqtts://HOST[:PORT], got 'http://broker'"},
      {"mqtt://broker:0", nullptr, 0, false, "", "the broker's port is a number from 1 to 65535, got '0'"},
      {"mqtt://broker:", nullptr, 0, false, "", "a number from 1 to 65535, got ''"},
      {"mqtt://:1883", nullptr, 0, false, "", "names no host"},
      {"mqtt://[::1", nullptr, 0, false, "", "has no ']'"},
  };
  for (const Case& c : cases) {
    MqttConfig config;
    const auto error = epd75::show::parse_mqtt_url(c.url, config);
    if (c.host == nullptr) {
      ASSERT_TRUE(error) << c.url;
      EXPECT_NE(error->find(c.error), std::string::npos) << *error;
      continue;
    }
    ASSERT_FALSE(error) << c.url << ": " << *error;
    EXPECT_EQ(config.host, c.host) << c.url;
    EXPECT_EQ(config.port, c.port) << c.url;
    EXPECT_EQ(config.tls, c.tls) << c.url;
    EXPECT_EQ(config.user, c.user) << c.url;
  }
}

TEST(MqttSection, ReadsItsKeysAndNamesTheLineOfAMistake) {
  const toml::table good = toml::parse(R"(url = "mqtts://broker:8884"
name = "door-1"
ca_file = "ca.pem"
user = "door1"
password_file = "/etc/epd75/mqtt-password"
group = "office/all"
discovery = true
max_picture_mib = 8
)");
  MqttConfig config;
  ASSERT_FALSE(epd75::show::read_mqtt_section(good, "/etc/epd75/epd-show.toml", config));
  EXPECT_EQ(config.host, "broker");
  EXPECT_EQ(config.ca_file, "/etc/epd75/ca.pem");
  EXPECT_EQ(config.topic_prefix(), "epd75/door-1");
  EXPECT_EQ(config.id(), "epd75-door-1");
  EXPECT_EQ(config.picture_max, std::size_t{8} << 20);
  EXPECT_FALSE(epd75::show::mqtt_config_problem(config));

  const std::pair<const char*, const char*> wrong[] = {
      {"url = \"mqtt://b\"\nkeepalive = 2\n", "f.toml:2: mqtt.keepalive: takes a whole number from 5 to 65535"},
      {"discovery = \"yes\"\n", "f.toml:1: mqtt.discovery: takes true or false"},
      {"\n\npasword_file = \"p\"\n", "f.toml:3: mqtt.pasword_file: not a setting of [mqtt] (url, name,"},
  };
  for (const auto& [text, error] : wrong) {
    MqttConfig c;
    const auto e = epd75::show::read_mqtt_section(toml::parse(text), "f.toml", c);
    ASSERT_TRUE(e) << text;
    EXPECT_EQ(e->rfind(error, 0), 0u) << *e;
  }
  const std::pair<const char*, const char*> problems[] = {
      {"door/1", "the panel's name 'door/1' is not one a topic takes"},
      {"door#", "the panel's name 'door#' is not one a topic takes"},
  };
  for (const auto& [name, error] : problems) {
    MqttConfig c = config;
    c.name = name;
    const auto e = epd75::show::mqtt_config_problem(c);
    ASSERT_TRUE(e) << name;
    EXPECT_EQ(e->rfind(error, 0), 0u) << *e;
  }
  MqttConfig wildcard = config;
  wildcard.group = "epd75/+";
  EXPECT_TRUE(epd75::show::mqtt_config_problem(wildcard));
}

TEST(MqttPasswordFile, OnlyItsOwnersAndOnlyItsFirstLine) {
  char folder[] = "/tmp/epd75-mqtt-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/password";
  std::ofstream(file) << "s3cret\nsecond line\n";
  for (const mode_t mode : {0600, 0400}) {
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    std::string error;
    EXPECT_EQ(epd75::show::read_password_file(file, error).value_or("none"), "s3cret") << error;
  }
  for (const mode_t mode : {0640, 0604, 0660}) {
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    std::string error;
    EXPECT_FALSE(epd75::show::read_password_file(file, error));
    EXPECT_NE(error.find("may be read by others"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(epd75::show::read_password_file(std::string(folder) + "/none", error));
  std::remove(file.c_str());
  rmdir(folder);
}

TEST(MqttPictureOptions, OverTheServicesOwnAndNamingTheOneAtFault) {
  epd75::show::PictureOptions defaults;
  defaults.import.fit = epd75::Fit::cover;
  const auto taken =
      epd75::show::picture_options({{"mode", "fast"}, {"dither", "atkinson"}, {"rotate", "90"}}, defaults);
  ASSERT_TRUE(std::holds_alternative<epd75::show::PictureOptions>(taken));
  const auto& o = std::get<epd75::show::PictureOptions>(taken);
  EXPECT_EQ(o.mode, epd75::Mode::fast);
  EXPECT_EQ(o.import.dither, epd75::Dither::atkinson);
  EXPECT_EQ(o.import.rotation, 90);
  EXPECT_EQ(o.import.fit, epd75::Fit::cover);
  const auto bad = epd75::show::picture_options({{"rotate", "45"}}, defaults);
  ASSERT_TRUE(std::holds_alternative<std::string>(bad));
  EXPECT_EQ(std::get<std::string>(bad), "the property rotate takes 0, 90, 180, 270, got '45'");
}

TEST(MqttStatus, TheNextRefreshAndWhy) {
  MqttConfig config;
  config.name = "door1";
  config.version = "1.2";
  epd75::show::PanelReport r;
  r.shown = "the picture from mqtt epd75/door1/show";
  r.refreshes.push_back({0, 1'800'000'000, "full", "x", ""});
  r.refresh_count = 1;
  r.min_interval_s = 180;
  r.next_daily_in_s = 86400;
  r.waiting = epd75::show::PanelReport::Waiting{"mqtt epd75/all/show", 120, "the panel needs 180 s between updates"};
  r.errors.push_back({1'800'000'000, "a \"quoted\" line\n"});
  const std::string j = epd75::show::status_json(r, config, 1'800'000'060);
  for (const char* part :
       {"\"last_refresh\":\"2027-01-15T08:00:00+00:00\"", "\"next_refresh\":\"2027-01-15T08:03:00+00:00\"",
        R"x("next_refresh_why":"the picture from mqtt epd75/all/show (the panel needs 180 s between updates)")x",
        "\"text\":\"a \\\"quoted\\\" line\\u000a\"", "\"version\":\"1.2\""})
    EXPECT_NE(j.find(part), std::string::npos) << part << "\n" << j;

  // Nothing waits: what the service plans, and the playlists' next ones.
  r.waiting.reset();
  r.planned = epd75::show::PanelReport::Planned{"playlist photos, every 60 min", 600};
  r.schedule.push_back({1'800'003'600, 3600, "playlist photos", "every 60 min"});
  const std::string planned = epd75::show::status_json(r, config, 1'800'000'060);
  for (const char* part :
       {R"("next_refresh":"2027-01-15T08:11:00+00:00")", R"("next_refresh_why":"playlist photos, every 60 min")",
        R"("waiting":null)",
        R"("schedule":[{"at":"2027-01-15T09:00:00+00:00","source":"playlist photos","rule":"every 60 min"}])"})
    EXPECT_NE(planned.find(part), std::string::npos) << part << "\n" << planned;
}

}  // namespace
