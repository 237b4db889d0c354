"""Home Assistant's MQTT discovery: the messages the service publishes with
discovery on, checked against the options Home Assistant documents for each
platform, and against what the service itself publishes and takes."""

import json
import re
import signal
import subprocess

from conftest import Broker, Service, online, refreshes, solid, wait_for, write_config

# Home Assistant's documented discovery options (MQTT image, sensor and
# button platforms, and the ones every entity has): the keys each requires,
# and all it takes.
COMMON = {"name", "unique_id", "device", "availability_topic", "payload_available", "payload_not_available",
          "object_id", "icon", "enabled_by_default", "entity_category", "qos"}
SCHEMA = {
    "image": ({"image_topic"}, COMMON | {"image_topic", "content_type", "image_encoding", "url_topic", "url_template",
                                         "json_attributes_topic", "json_attributes_template"}),
    "sensor": ({"state_topic"}, COMMON | {"state_topic", "value_template", "device_class", "unit_of_measurement",
                                          "state_class", "expire_after", "force_update", "json_attributes_topic",
                                          "json_attributes_template", "last_reset_value_template",
                                          "suggested_display_precision"}),
    "button": ({"command_topic"}, COMMON | {"command_topic", "payload_press", "command_template", "device_class",
                                            "retain"}),
}
DEVICE_KEYS = {"identifiers", "connections", "name", "manufacturer", "model", "sw_version", "hw_version",
               "configuration_url", "suggested_area", "via_device"}
TOPIC = re.compile(r"^homeassistant/(image|sensor|button)/([a-zA-Z0-9_-]+)/([a-zA-Z0-9_-]+)/config$")


def discovery(broker, count):
    r = subprocess.run(["mosquitto_sub", *broker.client_args(), "-t", "homeassistant/+/+/+/config", "-v", "-C",
                        str(count), "-W", "5", "--retained-only"], capture_output=True, timeout=10)
    lines = r.stdout.decode().splitlines()
    return dict((line.split(" ", 1)[0], json.loads(line.split(" ", 1)[1])) for line in lines)


def test_discovery_messages_follow_the_documented_schema(folder):
    broker = Broker(folder)
    try:
        config = write_config(folder, ['url = "mqtt://127.0.0.1:%d"' % broker.port, 'name = "door1"',
                                       "discovery = true"])
        service = Service(folder, ["--config", config])
        wait_for("online", lambda: online(broker), log=service.log)
        messages = discovery(broker, 5)
        assert len(messages) == 5, messages
        status = refreshes(broker, 0, log=service.log)
        ids = set()
        kinds = []
        for topic, body in messages.items():
            match = TOPIC.match(topic)
            assert match, topic
            component = match.group(1)
            required, allowed = SCHEMA[component]
            assert required <= body.keys(), (topic, body)
            assert body.keys() <= allowed, (topic, body.keys() - allowed)
            assert body["device"].keys() <= DEVICE_KEYS and body["device"]["identifiers"] == ["epd75_door1"]
            assert body["availability_topic"] == "epd75/door1/availability"
            ids.add(body["unique_id"])
            if component == "sensor":
                assert body["state_topic"] == "epd75/door1/status" and body["device_class"] == "timestamp"
                field = re.fullmatch(r"\{\{ value_json\.(\w+) \}\}", body["value_template"]).group(1)
                assert field in status
                kinds.append(field)
            elif component == "image":
                assert body["image_topic"] == "epd75/door1/screen" and body["content_type"] == "image/png"
                assert broker.retained(body["image_topic"]).startswith(b"\x89PNG")
            else:
                assert body["command_topic"] == "epd75/door1/command"
                kinds.append(body["payload_press"])
        assert len(ids) == 5 and sorted(kinds) == ["clear", "last_refresh", "next", "next_refresh"]

        # The buttons' payloads are commands the panel takes.
        broker.publish("epd75/door1/show", solid((0, 0, 0)))
        refreshes(broker, 1, log=service.log)
        broker.publish("epd75/door1/command", b"clear")
        assert refreshes(broker, 2, log=service.log)["shown"] == "the picture from mqtt epd75/door1/command (white)"

        # Home Assistant started again: it hears of the panel anew.
        watch = subprocess.Popen(["mosquitto_sub", *broker.client_args(), "-t", "homeassistant/button/#", "-C", "2",
                                  "-W", "10", "-R"], stdout=subprocess.PIPE)
        broker.publish("homeassistant/status", b"online")
        out, _ = watch.communicate(timeout=15)
        assert out.count(b"payload_press") == 2, out
        assert service.stop() == 128 + signal.SIGTERM
    finally:
        broker.stop()
