import { rules } from '../rules';
import { PROJECT_URL, SITE_ADDRESS } from '../types';
import { Nav } from './Nav';
import { StakeSetting } from './StakeSetting';
import { SharedFolderSetting } from './SharedFolderSetting';
import type { GroupLedgerModel, GroupState } from '../models/group-ledger';

interface Props {
  selectedRuleId: string;
  appVersion: string;
  onBack: () => void;
  onSelectRule: (id: string) => void;
  /** Fen per payer for the games settled from now on. */
  stake: number;
  onStake: (fen: number) => void;
  group: GroupState;
  groupModel: GroupLedgerModel;
}

export function SettingsPage(p: Props) {
  return (
    <div class="page scrollable settings-page">
      <Nav title="设置" onBack={p.onBack} />
      <div class="section-label">算分规则</div>
      <div class="rule-list" role="radiogroup" aria-label="算分规则">
        {rules.map((r) => (
          <label key={r.id} class={r.id === p.selectedRuleId ? 'rule-item selected' : 'rule-item'}>
            <input
              type="radio"
              name="rule"
              value={r.id}
              checked={r.id === p.selectedRuleId}
              onChange={() => p.onSelectRule(r.id)}
            />
            <span class="rule-text">
              <span class="rule-name">{r.name}</span>
              <span class="rule-desc">{r.description}</span>
            </span>
          </label>
        ))}
      </div>
      <div class="section-label section-stake">每局红包金额</div>
      <StakeSetting stake={p.stake} onStake={p.onStake} />
      <div class="section-label section-folder">共享账本文件夹</div>
      <SharedFolderSetting group={p.group} model={p.groupModel} />
      <div class="section-label section-about">关于</div>
      <div class="about-box">
        <div class="about-line">Tallyfox {p.appVersion !== '' ? `v${p.appVersion}` : ''}</div>
        <div class="about-line muted">选英雄前启动，结算时自动显示结果</div>
        <div class="about-line muted">关闭窗口后继续运行；托盘右键可退出。</div>
        <div class="about-line muted">
          下载新版：
          <a class="about-link" href={PROJECT_URL} target="_blank" rel="noopener noreferrer">
            {SITE_ADDRESS}
          </a>
        </div>
      </div>
    </div>
  );
}
