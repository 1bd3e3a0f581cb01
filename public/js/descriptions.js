// Help texts of the sections and the tooltips of the settings forms. The content is markup
// of our own; nothing from the server or a list goes in here.
(function (root) {
"use strict";

root.pageScript("DescriptionLoader DESCRIPTIONS TOOLTIPS", "");

var HINT_LABEL = "Подсказка";

var DESCRIPTIONS = {
  dashboard: {
    title: "Политики доступа и Домены",
    content:
      "<p>Правила действуют для устройств в политике роутера по умолчанию. Устройство, помещённое " +
      "в одну из этих политик, отправляет весь свой трафик через подключение этой политики.</p>" +
      "<p>Слева — политики доступа и интерфейсы, справа — поля выбранной политики. Каждое поле " +
      "держит список доменов или подсетей (CIDR) с кратким описанием; галочка у поля выключает его, " +
      "не удаляя.</p>" +
      "<p>Теги <code>geosite:</code> и <code>geoip:</code> берут домены и подсети из geo-файлов, " +
      "указанных в настройках Zelvora. Вставленный текст очищается от лишнего: ссылок, пробелов, " +
      "повторов. Связанные домены держите в одном поле; домен охватывает и все свои поддомены.</p>" +
      "<p>Изменения попадают на роутер только после нажатия «Сохранить» (или Ctrl+S).</p>"
  },
  proxy: {
    title: "Прокси",
    content:
      "<p>Ссылки поддерживаемых схем (vless, vmess, trojan, ss, socks, http) или адреса подписок " +
      "создают интерфейс на роутере. Одна ссылка даёт простой интерфейс, две и больше — балансировщик.</p>" +
      "<p>Для балансировщика выберите стратегию; рекомендуется leastPing. Observatory проверяет " +
      "серверы каждые 30 секунд. В одном балансировщике может быть не больше 200 серверов.</p>"
  },
  zvcore: {
    title: "Zelvora",
    content:
      "<p>Zelvora направляет трафик по доменам и работает вместе с собственной маршрутизацией " +
      "роутера по DNS.</p>" +
      "<p>В блоке DANGER ZONE собраны параметры службы; некоторые из них вступают в силу только " +
      "после перезагрузки роутера.</p>" +
      "<p>Блок geo-файлов скачивает и обновляет базы GeoIP и GeoSite в формате v2ray/xray.</p>"
  },
  settings: {
    title: "Настройки",
    content:
      "<p>Настройки этого браузера: они хранятся в cookies и не меняют файлы на роутере.</p>" +
      "<p>Здесь же — резервная копия списков политик в CSV.</p>"
  },
  info: {
    title: "Информация",
    content:
      "<p>Полезные ссылки и диагностика.</p>" +
      "<p>Благодарности тем, кто поддерживает проект.</p>" +
      "<p>Условия использования.</p>"
  }
};

var TOOLTIPS = {
  zvcore: {
    watchlistPath: "Файл со списком доменов и политик, который читает Zelvora.\nПо умолчанию: /opt/etc/Zelvora/domain.conf",
    clearIPSet: "Очищать наборы IP-адресов (ipset) при запуске и перезапуске службы.\nВыключено: собранные адреса сохраняются между перезапусками.",
    ipsetEnableTimeout: "Создавать наборы IP-адресов с временем жизни записей,\nчтобы адреса устаревали и не копились бесконечно.",
    ipsetTimeout: "Время жизни IP-адреса в наборе, в секундах.\nНапример: 21600 секунд = 6 часов, 86400 секунд = 24 часа.",
    CIDR: "Загружать при запуске список IP-адресов и подсетей (CIDR).",
    CIDRfile: "Файл со списком IP-адресов и подсетей.\nПо умолчанию: /opt/etc/Zelvora/ip.list",
    directRouteEnabled: "Политика, имя которой совпадает с системным интерфейсом, направляет трафик\nпрямо в этот интерфейс.\nВыключено: каждая политика — политика доступа роутера.",
    globalRouting: "Применять правила ко всем устройствам.\nВыключено: только к устройствам в политике роутера по умолчанию.",
    interfaceFwMarkStart: "Первая метка fwmark для интерфейсов прямой маршрутизации,\nдалее по одной на интерфейс.\nПо умолчанию 12289 (0x3001).",
    interfaceTableStart: "Первый номер таблицы маршрутизации для интерфейсов прямой маршрутизации,\nдалее по одному на интерфейс.\nПо умолчанию 301.",
    conntrackFlush: "При добавлении IP-адреса в набор удалять соответствующие записи conntrack,\nчтобы уже открытые соединения пошли по новому маршруту.",
    policyOrder: "Порядок установки правил iptables: если адрес попал в несколько наборов,\nпобеждает политика левее.\nПеретаскивайте плитки мышью или пальцем;\nплитка в фокусе двигается стрелками.",
    geoIPFiles: "Файлы GeoIP, в которых ищутся строки geoip: списка CIDR.",
    geoSiteFiles: "Файлы GeoSite, в которых ищутся записи geosite: списка доменов.",
    autoStart: "Разрешить запуск службы.\nЗапрещено: служба завершается сразу после запуска.",
    log: "Режим журнала: выключен, в консоль или в файл.\nУровни: [DEBUG], [INFO], [MATCH], [PROCESSED], [FILTERED], [WARN], [ERROR].",
    logfile: "Файл журнала при записи в файл.\nПо умолчанию: /opt/var/log/LOGzvcore.log"
  },
  settings: {
    disableChecks: "Домены не очищаются и не проверяются: сохраняются так, как введены.\nДомены и CIDR по-прежнему разделяются по полям,\nа проверка пересечений при сохранении идёт по очищенной копии.\nПовторное включение проверок очищает все поля.",
    importExport: "Экспорт записывает все политики, домены и CIDR в CSV файл.\nИмпорт читает такой файл: политики и интерфейсы с тем же именем объединяются,\nнедостающие добавляются. Формат CSV совместим с Zelvora.",
    showAllXrayConfigs: "В разделе Proxy показываются все JSON файлы из /opt/etc/xray/\nдля просмотра, правки и удаления.\nПравка сторонних файлов не меняет routing_config.json.\nВыключено: только конфигурации, созданные в веб-интерфейсе.",
    disableDnsCheck: "Отключает предупреждение об устройстве, которое не использует DNS сервер роутера.\nИначе проверка выполняется при каждой загрузке страницы."
  }
};

var DescriptionLoader = {
  loadDescriptions: function () {
    var d = root.document;
    Object.keys(DESCRIPTIONS).forEach(function (key) {
      var section = d.getElementById(key + "-content");
      if (!section) return;
      var entry = DESCRIPTIONS[key];
      var heading = section.querySelector(".description-header .description-title");
      if (heading && entry.title) heading.textContent = entry.title;
      var panel = section.querySelector(".description-content");
      if (panel && entry.content) panel.innerHTML = entry.content;
    });
  },

  tooltipText: function (key) {
    var groups = Object.keys(TOOLTIPS);
    for (var i = 0; i < groups.length; i++) {
      if (Object.prototype.hasOwnProperty.call(TOOLTIPS[groups[i]], key)) return TOOLTIPS[groups[i]][key];
    }
    return null;
  },

  loadTooltips: function (scope) {
    var self = this;
    var d = root.document;
    Array.from((scope || d).querySelectorAll(".config-info-icon[data-config]")).forEach(function (icon) {
      var text = self.tooltipText(icon.getAttribute("data-config"));
      if (text === null) return;
      var next = icon.nextElementSibling;
      if (next && next.classList.contains("config-tooltip")) next.parentNode.removeChild(next);
      var tip = d.createElement("div");
      tip.className = "config-tooltip";
      tip.setAttribute("role", "tooltip");
      tip.id = "tip-" + icon.getAttribute("data-config");
      tip.innerHTML = text.replace(/\n/g, "<br>");
      icon.parentNode.insertBefore(tip, icon.nextSibling);
      icon.parentNode.classList.add("config-tooltip-frame");
      // The icon is a control of its own, so keyboard and touch users reach the hint too.
      icon.setAttribute("tabindex", "0");
      icon.setAttribute("role", "button");
      icon.setAttribute("aria-label", HINT_LABEL);
      icon.setAttribute("aria-describedby", tip.id);
      if (!icon.hasAttribute("data-tooltip-wired")) {
        icon.setAttribute("data-tooltip-wired", "");
        var showTip = function (on) {
          var current = icon.nextElementSibling;
          if (current && current.classList.contains("config-tooltip")) current.classList.toggle("visible", on);
        };
        icon.addEventListener("mouseenter", function () { showTip(true); });
        icon.addEventListener("mouseleave", function () { showTip(false); });
        icon.addEventListener("focus", function () { showTip(true); });
        icon.addEventListener("blur", function () { showTip(false); });
        icon.addEventListener("click", function () { showTip(true); });
        icon.addEventListener("keydown", function (event) {
          if (event.key === "Enter" || event.key === " ") {
            event.preventDefault();
            showTip(true);
          }
        });
      }
    });
  },

  init: function () {
    this.loadDescriptions();
    this.loadTooltips();
  }
};

root.DESCRIPTIONS = DESCRIPTIONS;
root.TOOLTIPS = TOOLTIPS;
root.DescriptionLoader = DescriptionLoader;
})(this);
